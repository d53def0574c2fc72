#include "presence/text.h"

#include "platform/text/utf8.h"

namespace corvane {
namespace {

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

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
    if (!is_valid_utf8(text)) return std::string(trimmed(utf8_repair(text)));
    return std::string(trimmed(text));
}

std::string cut_text(std::string_view text, std::size_t n) {
    if (n == 0) return {};
    // Ill-formed input is rare (the texts come from a JSON reader); it takes the copying path.
    std::string fixed;
    if (!is_valid_utf8(text)) {
        fixed = utf8_repair(text);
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
