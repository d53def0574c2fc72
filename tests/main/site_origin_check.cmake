# Runs the site-origin check on each origin; an origin passes only when it is written exactly as the
# URL parser serializes it.
set(pass
  "https://corvane.app"
  "https://localhost:8443"
  "https://127.0.0.1"
  "https://[::1]:8443"
  "https://xn--nxasmq6b.example")
set(fail
  "https://x.app:443"      # the default port is dropped
  "https://127.1"          # becomes 127.0.0.1
  "https://0x7f.0.0.1"     # so does a hexadecimal part
  "https://X.app"          # the host is lower-cased
  "https://x.app:08443"    # the port loses its zero
  "https://[0:0::1]"       # IPv6 is compressed
  "https://%61.app"        # the escape is decoded
  "https://x.app:99999"    # no port that large
  "http://x.app")          # not https
set(errors "")
foreach(origin IN LISTS pass)
  execute_process(COMMAND ${CHECK} ${origin} RESULT_VARIABLE code OUTPUT_VARIABLE said)
  if(NOT code EQUAL 0)
    string(APPEND errors "refused '${origin}': ${said}\n")
  endif()
endforeach()
foreach(origin IN LISTS fail)
  execute_process(COMMAND ${CHECK} ${origin} RESULT_VARIABLE code OUTPUT_VARIABLE said)
  if(code EQUAL 0)
    string(APPEND errors "accepted '${origin}'\n")
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "${errors}")
endif()
