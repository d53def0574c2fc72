#pragma once
// Text helpers of the activity: UTF-8 decoding, Unicode white space trimming and cutting by
// characters (Unicode scalar values, not bytes or UTF-16 units).

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace corvane {

// Whether the scalar value has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without its leading and trailing white space.
std::string trim_white_space(std::string_view text);

// The trimmed text; when it is longer than `n` characters, its first n - 1 characters followed by
// U+2026, so exactly n. Ill-formed UTF-8 reads as U+FFFD, so the result is always well-formed.
std::string cut_text(std::string_view text, std::size_t n);

// cut_text with n = 128, padded with U+2800 to at least 2 characters: Discord refuses shorter texts.
std::string activity_text(std::string_view text);

}  // namespace corvane
