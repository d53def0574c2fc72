#pragma once
// Facts about the running process.

#include <string>

#include "platform/result.h"

namespace corvane {

// The full path of the running executable (absolute, symbolic links resolved).
Result<std::string> executable_path();
// The current working directory, or empty text when it cannot be determined.
std::string current_dir_or_empty();

}  // namespace corvane
