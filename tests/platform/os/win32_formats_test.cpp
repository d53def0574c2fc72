#include "platform/os/win32_formats.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane {
namespace {

using namespace std::string_literals;

TEST(CopydataPayload, OneLinkStartIsThreeFieldsTwoNulsNoTrailingNul) {
    std::vector<std::string> const args = {"C:\\Program Files\\Corvane\\corvane.exe",
                                           "corvane://signin?code=abc"};
    std::string const payload = encode_copydata_payload("C:\\Work", args);
    EXPECT_EQ(payload, "C:\\Work\0C:\\Program Files\\Corvane\\corvane.exe\0corvane://signin?code=abc"s);
    EXPECT_EQ(std::count(payload.begin(), payload.end(), '\0'), 2);
    EXPECT_NE(payload.back(), '\0');

    auto const back = decode_copydata_payload(copydata_nul_separated, payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cwd, "C:\\Work");
    EXPECT_EQ(back->args, args);
}

TEST(CopydataPayload, WriterEdgeCases) {
    struct Case {
        char const* title;
        std::string cwd;
        std::vector<std::string> args;
        std::string payload;
    };
    Case const cases[] = {
        {"no arguments at all", "/home/u", {}, "/home/u"},
        {"unknown working directory", "", {"/usr/bin/corvane"}, "\0/usr/bin/corvane"s},
        {"empty argument kept", "/w", {"/p", ""}, "/w\0/p\0"s},
        {"invalid UTF-8 repaired", "/w\xff", {"/p", "a\xc3"}, "/w\xef\xbf\xbd\0/p\0a\xef\xbf\xbd"s},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(encode_copydata_payload(c.cwd, c.args), c.payload);
    }
}

TEST(CopydataPayload, ReaderOfBothForms) {
    struct Case {
        char const* title;
        std::uint64_t dw_data;
        std::string bytes;
        std::string cwd;
        std::vector<std::string> args;
    };
    Case const cases[] = {
        {"1543", copydata_nul_separated, "C:\\Work\0prog\0link"s, "C:\\Work", {"prog", "link"}},
        {"1542", copydata_bar_separated, "C:\\Work|prog|link", "C:\\Work", {"prog", "link"}},
        {"1542 ends at its first NUL", copydata_bar_separated, "w|prog\0|ignored"s, "w", {"prog"}},
        {"1542 NUL right away", copydata_bar_separated, "\0w|x"s, "", {}},
        {"1543 no separator: all working directory", copydata_nul_separated, "C:\\Work", "C:\\Work", {}},
        {"1542 no separator", copydata_bar_separated, "C:\\Work", "C:\\Work", {}},
        {"1543 reads '|' as text", copydata_nul_separated, "a|b", "a|b", {}},
        {"empty payload", copydata_nul_separated, "", "", {}},
        {"only a separator", copydata_nul_separated, "\0"s, "", {""}},
        {"empty pieces kept", copydata_nul_separated, "w\0\0b\0"s, "w", {"", "b", ""}},
        {"empty pieces kept, 1542", copydata_bar_separated, "||", "", {"", ""}},
        {"invalid UTF-8 repaired", copydata_nul_separated, "w\xff\0\xc3\0\xe2\x82"s, "w\xef\xbf\xbd",
         {"\xef\xbf\xbd", "\xef\xbf\xbd"}},
        {"overlong NUL is no separator", copydata_nul_separated, "a\xc0\x80z", "a\xef\xbf\xbd\xef\xbf\xbdz", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        auto const got = decode_copydata_payload(c.dw_data, c.bytes);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->cwd, c.cwd);
        EXPECT_EQ(got->args, c.args);
    }
}

TEST(CopydataPayload, OtherDwDataIsIgnored) {
    for (std::uint64_t const dw : {0ull, 1541ull, 1544ull, 0x607ull << 32}) {
        SCOPED_TRACE(dw);
        EXPECT_FALSE(decode_copydata_payload(dw, "w\0p"s));
    }
}

TEST(Utf16ToUtf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    Case const cases[] = {
        {u"C:\\Work", "C:\\Work"},
        {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F3B5", "\xf0\x9f\x8e\xb5"},                       // a pair
        {std::u16string{u'a', char16_t(0xD83C)}, "a\xef\xbf\xbd"},  // high surrogate at the end
        {std::u16string{char16_t(0xDFB5), u'b'}, "\xef\xbf\xbd" "b"},  // lone low
        {std::u16string{char16_t(0xD83C), u'x'}, "\xef\xbf\xbdx"},  // high then no low
        {std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFB5)}, "\xef\xbf\xbd\xf0\x9f\x8e\xb5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(utf8_from_utf16(c.in), c.out);
    }
}

TEST(SingleInstanceNames, SuffixesOfTheIdentifier) {
    auto const names = single_instance_names("io.corvane.desktop");
    EXPECT_EQ(names.mutex, "io.corvane.desktop-sim");
    EXPECT_EQ(names.window_class, "io.corvane.desktop-sic");
    EXPECT_EQ(names.window_title, "io.corvane.desktop-siw");
}

TEST(UrlSchemeRegistry, TheFourValuesInOrder) {
    std::string const exe = "C:\\Program Files\\Corvane\\corvane.exe";
    std::vector<RegistryValue> const expected = {
        {"Software\\Classes\\corvane", "", "URL:io.corvane.desktop protocol"},
        {"Software\\Classes\\corvane", "URL Protocol", ""},
        {"Software\\Classes\\corvane\\DefaultIcon", "", exe + ",0"},
        {"Software\\Classes\\corvane\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
    };
    EXPECT_EQ(url_scheme_registry_values("corvane", "io.corvane.desktop", exe), expected);
    // The verbatim form that the system may report for the running executable gives the same table.
    EXPECT_EQ(url_scheme_registry_values("corvane", "io.corvane.desktop", "\\\\?\\" + exe), expected);
    EXPECT_EQ(registry_key_access, 0x2001Fu);
}

TEST(VerbatimPrefix, DroppedOnlyWhenTheShortPathMeansTheSame) {
    struct Case {
        std::string in;
        std::string out;
    };
    std::string const long_name(300, 'a');
    Case const cases[] = {
        {"\\\\?\\C:\\Program Files\\app.exe", "C:\\Program Files\\app.exe"},
        {"\\\\?\\c:\\", "c:\\"},
        {"\\\\?\\UNC\\server\\share\\app.exe", "\\\\server\\share\\app.exe"},
        {"C:\\already\\plain.exe", "C:\\already\\plain.exe"},
        {"\\\\?\\C:", "\\\\?\\C:"},                                  // drive-relative without the prefix
        {"\\\\?\\C:\\dir\\NUL", "\\\\?\\C:\\dir\\NUL"},              // a device name
        {"\\\\?\\C:\\dir\\com1.txt", "\\\\?\\C:\\dir\\com1.txt"},    // also with an extension
        {"\\\\?\\C:\\dir\\console.exe", "C:\\dir\\console.exe"},     // not a device name
        {"\\\\?\\C:\\dir.\\app.exe", "\\\\?\\C:\\dir.\\app.exe"},    // trailing dot would be trimmed
        {"\\\\?\\C:\\dir \\app.exe", "\\\\?\\C:\\dir \\app.exe"},    // trailing space too
        {"\\\\?\\C:\\a\\..\\app.exe", "\\\\?\\C:\\a\\..\\app.exe"},  // would be collapsed
        {"\\\\?\\C:\\a\\\\b.exe", "\\\\?\\C:\\a\\\\b.exe"},          // empty component
        {"\\\\?\\C:\\a/b.exe", "\\\\?\\C:\\a/b.exe"},                // '/' would become a separator
        {"\\\\?\\C:\\a?.exe", "\\\\?\\C:\\a?.exe"},
        {"\\\\?\\C:\\" + long_name, "\\\\?\\C:\\" + long_name},      // too long for MAX_PATH
        {"\\\\?\\UNC\\server", "\\\\?\\UNC\\server"},                // no share
        {"\\\\?\\Volume{1234}\\app.exe", "\\\\?\\Volume{1234}\\app.exe"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(without_verbatim_prefix(c.in), c.out);
    }
}

}  // namespace
}  // namespace corvane
