#pragma once
// UTF-8 decoding and encoding shared by the modules that read outside text.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {
namespace utf8_detail {

constexpr char32_t replacement = 0xFFFD;

// The UTF-8 decoder of the WHATWG Encoding Standard (https://encoding.spec.whatwg.org/#utf-8-decoder),
// as a visitor: `emit(scalar, begin, end)` for every scalar value with its byte span, where each
// maximal ill-formed subpart reads as one U+FFFD. Returns whether the input was well-formed.
template <class Emit>
bool visit_utf8(std::string_view bytes, Emit&& emit) {
    bool well_formed = true;
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    std::size_t begin = 0;

    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned const b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            begin = i++;
            if (b <= 0x7F) {
                emit(b, begin, i);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2;
                code_point = b & 0xF;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3;
                code_point = b & 0x7;
            } else {
                well_formed = false;
                emit(replacement, begin, i);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence broke off; this byte is read again as the start of the next one.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            well_formed = false;
            emit(replacement, begin, i);
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen == needed) {
            emit(code_point, begin, i);
            code_point = 0;
            needed = seen = 0;
        }
    }
    if (needed != 0) {
        well_formed = false;
        emit(replacement, begin, bytes.size());
    }
    return well_formed;
}

}  // namespace utf8_detail

inline constexpr char32_t REPLACEMENT_CHARACTER = utf8_detail::replacement;

// Calls `emit(scalar, begin, end)` for every scalar value of `bytes` with its byte span; each
// maximal ill-formed subpart reads as one U+FFFD. Returns whether the input was well-formed.
template <class Emit>
bool visit_utf8(std::string_view bytes, Emit&& emit) {
    return utf8_detail::visit_utf8(bytes, emit);
}

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal invalid UTF-8 subsequence with U+FFFD (the WHATWG "UTF-8 decode").
std::string utf8_repair(std::string_view bytes);

void append_utf8(std::string& out, char32_t scalar);

}  // namespace corvane
