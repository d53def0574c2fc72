#pragma once
// Diagnostic lines on standard error. Each call writes one whole line with a single write under
// one process-wide lock, so lines of two threads never interleave.

#include <string_view>

namespace corvane {

// Writes `line` followed by a line feed (unless it already ends with one).
void log_line(std::string_view line);

}  // namespace corvane
