#pragma once
// Matching text against a pattern whose '*' takes any run of characters, none included.

#include <string_view>

namespace corvane {

// What a pattern holds besides '*'.
enum class WildcardSyntax {
    Glob,     // '?' takes exactly one character (one UTF-8 sequence); any other byte is itself
    Escaped,  // '\' makes the next byte literal; any other byte is itself
};

// Whether the whole of `text` matches `pattern`.
bool wildcard_match(std::string_view pattern, std::string_view text, WildcardSyntax syntax);

}  // namespace corvane
