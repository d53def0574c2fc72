# The sanitizer build: every target of the tree, libraries included, compiled and linked with
# AddressSanitizer and UndefinedBehaviorSanitizer. The vptr check is off: it needs type information
# that GTK's and GLib's uninstrumented libraries do not carry for the objects that cross into them.
# The fuzz build is a sanitizer build whose code also carries libFuzzer's coverage hooks.
if(CORVANE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CORVANE_FUZZ needs clang (libFuzzer), e.g. -DCMAKE_CXX_COMPILER=clang++-16")
endif()
if(CORVANE_SANITIZE OR CORVANE_FUZZ)
  set(CORVANE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${CORVANE_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
if(CORVANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
