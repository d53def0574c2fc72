#include "presence/text.h"

namespace corvane {
namespace {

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

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The text with every ill-formed subpart replaced by U+FFFD.
std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    visit_utf8(bytes, [&](char32_t c, std::size_t, std::size_t) { append_utf8(out, c); });
    return out;
}

// The byte span of `text` without its leading and trailing white space. `text` is well-formed.
std::string_view trimmed(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = text.size();
    visit_utf8(text, [&](char32_t c, std::size_t begin, std::size_t end) {
        if (is_white_space(c)) return;
        if (first == text.size()) first = begin;
        last = end;
    });
    if (first == text.size()) return {};
    return text.substr(first, last - first);
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    visit_utf8(text, [&](char32_t, std::size_t, std::size_t) { ++n; });
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    return visit_utf8(bytes, [](char32_t, std::size_t, std::size_t) {});
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
    if (!is_valid_utf8(text)) return std::string(trimmed(repaired(text)));
    return std::string(trimmed(text));
}

std::string cut_text(std::string_view text, std::size_t n) {
    if (n == 0) return {};
    // Ill-formed input is rare (the texts come from a JSON reader); it takes the copying path.
    std::string fixed;
    if (!is_valid_utf8(text)) {
        fixed = repaired(text);
        text = fixed;
    }
    std::string_view const kept = trimmed(text);

    std::size_t count = 0;
    std::size_t cut_at = 0;  // the byte offset after the first n - 1 characters
    visit_utf8(kept, [&](char32_t, std::size_t, std::size_t end) {
        if (++count == n - 1) cut_at = end;
    });
    if (count <= n) return std::string(kept);
    // Nothing is trimmed after the cut: a space right before the ellipsis stays.
    std::string out;
    out.reserve(cut_at + 3);
    out.append(kept.substr(0, cut_at));
    append_utf8(out, 0x2026);
    return out;
}

std::string activity_text(std::string_view text) {
    std::string out = cut_text(text, 128);
    for (std::size_t count = scalar_count(out); count < 2; ++count) append_utf8(out, 0x2800);
    return out;
}

}  // namespace corvane
