#include "presence/text.h"

#include <vector>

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

struct Scalar {
    char32_t c;
    std::size_t end;  // byte offset after it
};

constexpr char32_t zero_width_joiner = 0x200D;

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Characters that belong to the one before them: combining marks of the common blocks, joiners,
// variation selectors, emoji skin tones and emoji tag characters.
bool extends_previous(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200C || c == zero_width_joiner ||
           (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F);
}

bool is_joiner_or_selector(char32_t c) { return c == zero_width_joiner || c == 0xFE0E || c == 0xFE0F; }

// Whether a cut may fall after the first `k` scalars (0 < k < size).
bool may_cut_after(std::vector<Scalar> const& s, std::size_t k) {
    if (extends_previous(s[k].c) || s[k - 1].c == zero_width_joiner) return false;
    if (is_regional_indicator(s[k - 1].c) && is_regional_indicator(s[k].c)) {
        // Flags are pairs: a cut may fall only after an even run of regional indicators.
        std::size_t run = 0;
        for (std::size_t i = k; i > 0 && is_regional_indicator(s[i - 1].c); --i) ++run;
        return run % 2 == 0;
    }
    return true;
}

// The trimmed, well-formed `text`, cut to at most `n` by `width` (units per scalar), the ellipsis
// (one unit in every count used here) included.
template <class Width>
std::string cut_by(std::string_view text, std::size_t n, Width width) {
    if (n == 0) return {};
    // Ill-formed input is rare (the texts come from a JSON reader); it takes the copying path.
    std::string fixed;
    if (!is_valid_utf8(text)) {
        fixed = utf8_repair(text);
        text = fixed;
    }
    std::string_view const kept = trimmed(text);

    std::vector<Scalar> scalars;
    std::size_t total = 0;
    std::size_t fit = 0;  // how many scalars fit in n - 1 units
    visit_utf8(kept, [&](char32_t c, std::size_t, std::size_t end) {
        total += width(c);
        if (total <= n - 1) fit = scalars.size() + 1;
        // Each scalar is at least one unit wide, so the cut never looks past the first n + 1.
        if (scalars.size() <= n) scalars.push_back({c, end});
    });
    if (total <= n) return std::string(kept);

    std::size_t k = fit;
    while (k > 0 && k < scalars.size() && !may_cut_after(scalars, k)) --k;
    if (k == 0) {
        // One sequence longer than the limit (a letter under hundreds of marks): cut inside it,
        // but never after a joiner or a selector.
        k = fit;
        while (k > 0 && is_joiner_or_selector(scalars[k - 1].c)) --k;
    }
    // Nothing is trimmed after the cut: a space right before the ellipsis stays.
    std::size_t const cut_at = k == 0 ? 0 : scalars[k - 1].end;
    std::string out;
    out.reserve(cut_at + 3);
    out.append(kept.substr(0, cut_at));
    append_utf8(out, 0x2026);
    return out;
}

std::size_t one_unit(char32_t) { return 1; }
std::size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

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

std::string cut_text(std::string_view text, std::size_t n) { return cut_by(text, n, one_unit); }

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    visit_utf8(text, [&](char32_t c, std::size_t, std::size_t) { n += utf16_units(c); });
    return n;
}

std::string cut_text_utf16(std::string_view text, std::size_t n) { return cut_by(text, n, utf16_units); }

std::string activity_text(std::string_view text) {
    std::string out = cut_text_utf16(text, 128);
    std::size_t characters = 0;
    visit_utf8(out, [&](char32_t, std::size_t, std::size_t) { ++characters; });
    // Two characters are at most four units, so the padding never crosses the upper limit.
    for (; characters < 2; ++characters) append_utf8(out, 0x2800);
    return out;
}

}  // namespace corvane
