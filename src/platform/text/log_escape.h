#pragma once
// Outside text made safe for a diagnostic line: nothing in it can end the line or reach the
// terminal as a control sequence.

#include <string>
#include <string_view>

namespace corvane {

// Appends `text` with a double quote, a backslash, a tab, a carriage return, a line feed and a NUL
// written as \" \\ \t \r \n \0, every other C0 or C1 control character and DEL as \u{hex} (lower
// case, no leading zeros), and everything else, the single quote and non-ASCII text included,
// unchanged.
void append_log_escaped(std::string& out, std::string_view text);

// The same as a new text.
std::string log_escaped(std::string_view text);

}  // namespace corvane
