# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_text.cmake
# Writes a C++ source whose function corvane::<name>() returns the bytes of INPUT as text.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# Break the list into lines of 16 bytes so that the generated file stays readable by tools.
string(REGEX REPLACE "(('[^']*',){16})" "\\1\n" bytes "${bytes}")
set(content "// Generated from ${INPUT} at build time; do not edit.
#include <string_view>

namespace corvane {
namespace {
constexpr char data[] = {
${bytes}'\\0'};
}  // namespace

std::string_view ${FUNCTION}() { return {data, ${size}}; }

}  // namespace corvane
")
# Rewrite only on change, so that an unchanged script does not recompile its users.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
