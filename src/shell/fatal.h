#pragma once
// The one way a programming error or a start-up failure ends the process.

#include <source_location>
#include <string>
#include <string_view>

namespace corvane {

// Writes the fatal-error report to standard error and ends the process with exit status 101:
//   thread '<name>' panicked at <file>:<line>:<column>:
//   <message>
// The report is written whole, under the log lock. The process ends at once (std::_Exit): no static
// destructor runs, so nothing at process end can race threads that are still running.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// The thread name that fatal-error reports carry. The thread that initialised the program is
// "main"; any other thread is "<unnamed>" until it names itself here.
void set_report_thread_name(std::string name);
std::string report_thread_name();

}  // namespace corvane
