# The built-in configuration and context: the asset table, the permission set and the window icon,
# generated at build time, and the library `corvane_context` that holds `generated_context`.
# Included from src/main/CMakeLists.txt.

if(NOT CORVANE_SITE_ORIGIN MATCHES "^https://[^/?#@]+$")
  message(FATAL_ERROR "CORVANE_SITE_ORIGIN must be an https origin without path, got '${CORVANE_SITE_ORIGIN}'")
endif()
# URLs are compared in the parser's form, so the origin must be written as the parser writes it
# ("https://x.app", not "https://x.app:443" or "https://X.app"). The check builds the project's own
# URL parser once per origin value.
string(MD5 _ctx_origin_key "${CORVANE_SITE_ORIGIN}")
if(NOT DEFINED CORVANE_ORIGIN_CHECK_${_ctx_origin_key})
  find_package(ICU REQUIRED COMPONENTS uc)
  try_run(_ctx_origin_run _ctx_origin_compiled
    SOURCES ${PROJECT_SOURCE_DIR}/tools/check_origin.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/url/url.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/url/host.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/url/percent_encoding.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/url/form_urlencoded.cpp
            ${PROJECT_SOURCE_DIR}/src/platform/text/utf8.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src"
    LINK_LIBRARIES ICU::uc
    CXX_STANDARD 20
    CXX_STANDARD_REQUIRED ON
    COMPILE_OUTPUT_VARIABLE _ctx_origin_build_log
    RUN_OUTPUT_VARIABLE _ctx_origin_reason
    ARGS "${CORVANE_SITE_ORIGIN}")
  if(NOT _ctx_origin_compiled)
    message(FATAL_ERROR "couldn't build the site origin check:\n${_ctx_origin_build_log}")
  endif()
  if(NOT _ctx_origin_run EQUAL 0)
    message(FATAL_ERROR "CORVANE_SITE_ORIGIN must be written as the URL parser writes it, got "
                        "'${CORVANE_SITE_ORIGIN}': ${_ctx_origin_reason}")
  endif()
  set(CORVANE_ORIGIN_CHECK_${_ctx_origin_key} ON CACHE INTERNAL "CORVANE_SITE_ORIGIN serializes to itself")
endif()

# The same check as a tool of the build, so that a test can run it over a table of origins.
add_executable(corvane_check_origin ${PROJECT_SOURCE_DIR}/tools/check_origin.cpp)
target_link_libraries(corvane_check_origin PRIVATE corvane_platform)
corvane_warnings(corvane_check_origin)

find_package(PNG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

set(_ctx_gen ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${_ctx_gen})

# Host tools. They run on the build machine; the asset tool borrows the platform library's SHA-256.
add_executable(corvane_embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_include_directories(corvane_embed_assets PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_embed_assets PRIVATE corvane_platform)
corvane_warnings(corvane_embed_assets)

add_executable(corvane_compile_capabilities ${PROJECT_SOURCE_DIR}/tools/compile_capabilities.cpp)
target_link_libraries(corvane_compile_capabilities PRIVATE nlohmann_json::nlohmann_json)
corvane_warnings(corvane_compile_capabilities)

add_executable(corvane_embed_icon ${PROJECT_SOURCE_DIR}/tools/embed_icon.cpp)
target_link_libraries(corvane_embed_icon PRIVATE PNG::PNG)
corvane_warnings(corvane_embed_icon)

# The asset table, in the order of its entries. The font comes from the npm package that
# scripts/setup installs.
set(CORVANE_UI_ASSETS
  /mark.svg=${PROJECT_SOURCE_DIR}/ui/mark.svg
  /wordmark.svg=${PROJECT_SOURCE_DIR}/ui/wordmark.svg
  /bar.js=${PROJECT_SOURCE_DIR}/ui/bar.js
  /index.html=${PROJECT_SOURCE_DIR}/ui/index.html
  /fonts/geist-latin.woff2=${PROJECT_SOURCE_DIR}/node_modules/@fontsource-variable/geist/files/geist-latin-wght-normal.woff2
  /bar.css=${PROJECT_SOURCE_DIR}/ui/bar.css
)
set(_ctx_asset_files)
foreach(pair IN LISTS CORVANE_UI_ASSETS)
  string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
  list(APPEND _ctx_asset_files ${file})
  # Only the font is not part of the sources: without it ninja would say no more than that it is
  # missing and it knows no rule to make it.
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: run scripts/setup (as root; it runs npm ci) first")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endforeach()
add_custom_command(
  OUTPUT ${_ctx_gen}/embedded_assets.cpp
  COMMAND corvane_embed_assets ${_ctx_gen}/embedded_assets.cpp ${CORVANE_UI_ASSETS}
  DEPENDS corvane_embed_assets ${_ctx_asset_files}
  COMMENT "Embedding the title-bar assets"
  VERBATIM)

# The capabilities, in the order the configuration references them.
set(CORVANE_CAPABILITIES
  bar=${PROJECT_SOURCE_DIR}/capabilities/bar.json
  site=${PROJECT_SOURCE_DIR}/capabilities/site.json
)
add_custom_command(
  OUTPUT ${_ctx_gen}/compiled_capabilities.cpp
  COMMAND corvane_compile_capabilities ${_ctx_gen}/compiled_capabilities.cpp ${CORVANE_CAPABILITIES}
  DEPENDS corvane_compile_capabilities
          ${PROJECT_SOURCE_DIR}/capabilities/bar.json ${PROJECT_SOURCE_DIR}/capabilities/site.json
  COMMENT "Compiling the capabilities"
  VERBATIM)

add_custom_command(
  OUTPUT ${_ctx_gen}/embedded_icon.cpp
  COMMAND corvane_embed_icon ${_ctx_gen}/embedded_icon.cpp ${PROJECT_SOURCE_DIR}/icons/128x128.png
  DEPENDS corvane_embed_icon ${PROJECT_SOURCE_DIR}/icons/128x128.png
  COMMENT "Embedding the window icon"
  VERBATIM)

# The permission set's patterns and check (src/shell/acl.cpp) are shell code and compiled into
# corvane_shell; without a shell target they get a library of their own.
if(TARGET corvane_shell)
  set(_ctx_acl corvane_shell)
else()
  add_library(corvane_acl STATIC ${PROJECT_SOURCE_DIR}/src/shell/acl.cpp)
  target_include_directories(corvane_acl PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvane_acl PUBLIC corvane_platform)
  corvane_warnings(corvane_acl)
  set(_ctx_acl corvane_acl)
endif()

add_library(corvane_context STATIC
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon.cpp
  ${_ctx_gen}/embedded_assets.cpp
  ${_ctx_gen}/compiled_capabilities.cpp
  ${_ctx_gen}/embedded_icon.cpp
)
target_include_directories(corvane_context PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(corvane_context PUBLIC ${_ctx_acl} corvane_platform)
target_compile_definitions(corvane_context PUBLIC CORVANE_SITE_ORIGIN="${CORVANE_SITE_ORIGIN}")
corvane_warnings(corvane_context)
