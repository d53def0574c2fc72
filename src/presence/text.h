#pragma once
// Text helpers of the activity: UTF-8 decoding, Unicode white space trimming, and cutting by
// characters (Unicode scalar values) or by UTF-16 code units.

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
// The cut never parts what reads as one character: a base from the marks, selectors or joiners
// after it, an emoji joiner from the emoji that follows, or the two halves of a flag. It backs off
// to the start of such a sequence, so the result can be shorter than n.
std::string cut_text(std::string_view text, std::size_t n);

// The length of `text` in UTF-16 code units, which is how Discord counts: a character outside the
// Basic Multilingual Plane (most emoji) counts twice. Ill-formed UTF-8 reads as U+FFFD.
std::size_t utf16_length(std::string_view text);

// cut_text counted in UTF-16 code units: at most `n` of them, the ellipsis included.
std::string cut_text_utf16(std::string_view text, std::size_t n);

// NOTE: Discord counts the two limits of an activity text differently: it refuses more than 128
// UTF-16 code units, and fewer than 2 characters (one emoji is two units, yet one character).
// cut_text_utf16 with n = 128, padded with U+2800 to at least 2 characters.
std::string activity_text(std::string_view text);

}  // namespace corvane
