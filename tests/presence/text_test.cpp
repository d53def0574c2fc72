#include "presence/text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

constexpr char ellipsis[] = "\u2026";
constexpr char blank[] = "\u2800";

TEST(CutText, TrimsUnicodeWhiteSpaceAndCutsByScalarValues) {
    struct Case {
        std::string title;
        std::string input;
        std::size_t n;
        std::string expected;
    };
    Case const cases[] = {
        {"empty", "", 128, ""},
        {"spaces around", "  a b  ", 128, "a b"},
        {"every White_Space character around",
         "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000x"
         "\u3000\u205f\u202f\u2029\u2028\u200a\u2000\u1680\u00a0\u0085 \r\f\v\n\t",
         128, "x"},
        // Not White_Space: zero width space, Mongolian vowel separator, zero width no-break space.
        {"look-alikes stay", "\u200bx\u180e\ufeff", 128, "\u200bx\u180e\ufeff"},
        {"only white space", " \t\u3000 ", 128, ""},
        {"128 stays whole", repeat("a", 128), 128, repeat("a", 128)},
        {"129 is cut to 127 and an ellipsis", repeat("a", 129), 128, repeat("a", 127) + ellipsis},
        {"200 stays whole at 200", repeat("b", 200), 200, repeat("b", 200)},
        {"201 is cut at 200", repeat("b", 201), 200, repeat("b", 199) + ellipsis},
        {"129 at 200 stays whole", repeat("a", 129), 200, repeat("a", 129)},
        {"trimmed before counting", "  " + repeat("a", 128) + "\t", 128, repeat("a", 128)},
        {"two-byte characters count once", repeat("\u00e9", 129), 128, repeat("\u00e9", 127) + ellipsis},
        {"astral characters count once", repeat("\U0001F3B5", 129), 128, repeat("\U0001F3B5", 127) + ellipsis},
        {"a space before the ellipsis stays", repeat("a", 126) + " bcd", 128, repeat("a", 126) + " " + ellipsis},
        {"ill-formed UTF-8 reads as U+FFFD", "a\xff" "b\xe2\x82", 128, "a\ufffdb\ufffd"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(cut_text(c.input, c.n), c.expected);
    }
}

TEST(ActivityText, CutsAt128AndPadsToTwoCharacters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        {"", std::string(blank) + blank},
        {"a", std::string("a") + blank},
        {" a ", std::string("a") + blank},
        {"\u00e9", std::string("\u00e9") + blank},  // one character of two bytes still gets a blank
        {"ab", "ab"},
        {" \t\u3000", std::string(blank) + blank},
        {repeat("x", 129), repeat("x", 127) + ellipsis},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(activity_text(c.input), c.expected);
    }
}

// Discord counts activity texts in UTF-16 code units and refuses more than 128 of them.
TEST(ActivityText, CutsAt128Utf16UnitsWithoutPartingACharacter) {
    std::string const emoji = "\U0001F600";                                  // two units
    std::string const flag = "\U0001F1EB\U0001F1F7";                        // two regional indicators
    std::string const family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // joined by U+200D
    std::string const heart_on_fire = "\u2764\uFE0F\u200D\U0001F525";       // a selector, then a joiner
    struct Case {
        std::string title;
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        {"126 letters, an emoji and more letters", repeat("a", 126) + emoji + "bcd", repeat("a", 126) + ellipsis},
        {"128 emoji", repeat(emoji, 128), repeat(emoji, 63) + ellipsis},
        {"127 letters and an emoji", repeat("a", 127) + emoji, repeat("a", 127) + ellipsis},
        {"exactly 128 units stay whole", repeat("a", 126) + emoji, repeat("a", 126) + emoji},
        {"a flag across the cut", repeat("a", 125) + flag + "bc", repeat("a", 125) + ellipsis},
        {"a flag before the cut", repeat("a", 123) + flag + "bcd", repeat("a", 123) + flag + ellipsis},
        {"two flags, the second across the cut", repeat("a", 121) + flag + flag + "b",
         repeat("a", 121) + flag + ellipsis},
        {"a family emoji across the cut", repeat("a", 122) + family + "b", repeat("a", 122) + ellipsis},
        {"a combining accent right after the cut", repeat("a", 126) + "e\u0301xyz", repeat("a", 126) + ellipsis},
        {"a selector and a joiner at the cut", repeat("a", 125) + heart_on_fire + "b", repeat("a", 125) + ellipsis},
        {"a selector with its emoji before the cut", repeat("a", 125) + "\u2764\uFE0F" + "bcdef",
         repeat("a", 125) + "\u2764\uFE0F" + ellipsis},
        {"one letter under endless marks", "e" + repeat("\u0301", 300), "e" + repeat("\u0301", 126) + ellipsis},
        {"one letter is padded to two characters", "a", std::string("a") + blank},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        std::string const out = activity_text(c.input);
        EXPECT_EQ(out, c.expected);
        EXPECT_LE(utf16_length(out), 128u);
        EXPECT_GE(utf16_length(out), 2u);
        EXPECT_TRUE(is_valid_utf8(out)) << "a character was parted";
        // A selector may stay with its emoji (the exact results above); a joiner never ends a text.
        EXPECT_FALSE(std::string_view(out).ends_with("\u200D" + std::string(ellipsis))) << "a lone joiner";
    }
}

// The lower limit counts characters, not units: a character outside the Basic Multilingual Plane
// is two units and still one character, which Discord refuses ("length must be at least 2
// characters long").
TEST(ActivityText, PadsOneAstralCharacterToTwoCharacters) {
    struct Case {
        std::string title;
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        {"one emoji", "\U0001F600", std::string("\U0001F600") + blank},
        {"one CJK ideograph of plane 2, trimmed", " \U00020DE1 ", std::string("\U00020DE1") + blank},
        {"the first astral character", "\U00010000", std::string("\U00010000") + blank},
        {"two emoji need no padding", "\U0001F600\U0001F3B5", "\U0001F600\U0001F3B5"},
        {"an emoji and a letter need none", "\U0001F600a", "\U0001F600a"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(activity_text(c.input), c.expected);
    }
}

TEST(Utf16Length, CountsAstralCharactersTwice) {
    struct Case {
        std::string input;
        std::size_t units;
    };
    Case const cases[] = {
        {"", 0},
        {"a\u00e9\u2026", 3},
        {"\uFFFF", 1},  // the last character of the Basic Multilingual Plane
        {"\U00010000", 2},  // the first one past it
        {"\U0001F600\U0010FFFF", 4},
        {"\xff", 1},  // one U+FFFD
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(utf16_length(c.input), c.units);
    }
}

TEST(Utf8, ValidatesStrictly) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    Case const cases[] = {
        {"", true},
        {"plain", true},
        {"\u2800\U0010FFFF", true},
        {"\xff", false},
        {"\xc0\x80", false},          // overlong NUL
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\xa0", false},          // cut short
        {"\x80", false},              // a lone continuation byte
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

}  // namespace
}  // namespace corvane
