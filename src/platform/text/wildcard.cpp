#include "platform/text/wildcard.h"

#include <cstddef>
#include <vector>

#include "platform/text/utf8.h"

namespace corvane {

// One-star backtracking: on a mismatch, the last '*' takes one more character and matching resumes
// after it. Linear in practice, O(n * m) at worst.
bool wildcard_match(std::string_view pattern, std::string_view text, WildcardSyntax syntax) {
    bool const one_char = syntax == WildcardSyntax::Glob;
    bool const escapes = syntax == WildcardSyntax::Escaped;
    // Where a character that starts at a byte ends (an ill-formed subpart is one character); a
    // byte inside a character, where a literal match can stop, steps by itself.
    std::vector<std::size_t> char_end(text.size());
    visit_utf8(text, [&](char32_t, std::size_t begin, std::size_t end) {
        char_end[begin] = end;
        for (std::size_t k = begin + 1; k < end; ++k) char_end[k] = k + 1;
    });

    std::size_t p = 0, s = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (s < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
            continue;
        }
        if (p < pattern.size() && one_char && pattern[p] == '?') {
            ++p;
            s = char_end[s];
            continue;
        }
        if (p < pattern.size()) {
            std::size_t lit = p;
            if (escapes && pattern[p] == '\\' && p + 1 < pattern.size()) lit = p + 1;
            if (pattern[lit] == text[s]) {
                p = lit + 1;
                ++s;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        p = star + 1;
        resume = char_end[resume];
        s = resume;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace corvane
