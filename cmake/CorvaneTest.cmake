find_package(GTest REQUIRED)
include(GoogleTest)

# corvane_gtest(NAME name SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...])
# One GoogleTest executable registered as one CTest test, with a timeout.
function(corvane_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    CORVANE_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/platform/url/data")
  corvane_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "unit;${T_LABELS}")
endfunction()

# corvane_node_test(NAME name FILES ... [TIMEOUT s] [LABELS ...] [ENV ...] [LAUNCHER command ...])
# Runs node's test runner on the given files from the source tree (page and end-to-end layers),
# through LAUNCHER when given. The sanitizer build has none: what these drive is not instrumented.
function(corvane_node_test)
  if(CORVANE_SANITIZE)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "FILES;LABELS;ENV;LAUNCHER" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_LAUNCHER} node --test --test-reporter=spec ${T_FILES}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "CORVANE_BUILD_DIR=${PROJECT_BINARY_DIR};CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};${T_ENV}")
endfunction()
