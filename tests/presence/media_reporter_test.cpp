#include "presence/media_reporter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "presence/site.h"

namespace corvane {
namespace {

TEST(WriteSiteOrigin, ReplacesEveryTokenWithEscapedStringContent) {
    struct Case {
        std::string title;
        std::string script;
        std::string origin;
        std::string expected;
    };
    Case const cases[] = {
        {"plain origin", R"(const SITE_ORIGIN = "__CORVANE_SITE_ORIGIN__";)", "https://corvane.app",
         R"(const SITE_ORIGIN = "https://corvane.app";)"},
        {"with a port", R"(x("__CORVANE_SITE_ORIGIN__"))", "https://localhost:8443", R"(x("https://localhost:8443"))"},
        {"every occurrence", R"(a='__CORVANE_SITE_ORIGIN__';b="__CORVANE_SITE_ORIGIN__/x")", "https://s.test",
         R"(a='https://s.test';b="https://s.test/x")"},
        {"no token", "let a = 1;", "https://s.test", "let a = 1;"},
        {"quotes, backslash and line breaks cannot end the literal", R"("__CORVANE_SITE_ORIGIN__")",
         "a\"b'c\\d\ne`${f}", R"("a\u0022b\u0027c\u005cd\u000ae\u0060\u0024\u007bf\u007d")"},
        {"line and paragraph separators", R"("__CORVANE_SITE_ORIGIN__")", "a\u2028b\u2029", R"("a\u2028b\u2029")"},
        {"astral characters as surrogate pairs", R"("__CORVANE_SITE_ORIGIN__")", "\U0001F3B5", R"("\ud83c\udfb5")"},
        {"ill-formed UTF-8", R"("__CORVANE_SITE_ORIGIN__")", "a\xff", R"("a\ufffd")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(write_site_origin(c.script, c.origin), c.expected);
    }
}

TEST(MediaReporterScript, EmbedsTheFileAndWritesTheCompiledInOrigin) {
    std::ifstream file(CORVANE_SOURCE_DIR "/src/presence/media_reporter.js", std::ios::binary);
    ASSERT_TRUE(file) << "media_reporter.js";
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(media_reporter_source(), bytes.str()) << "the embedded text differs from the file";

    std::string const script = media_reporter_script();
    EXPECT_NE(media_reporter_source().find("__CORVANE_SITE_ORIGIN__"), std::string_view::npos);
    EXPECT_EQ(script.find("__CORVANE_SITE_ORIGIN__"), std::string::npos);
    EXPECT_NE(script.find(std::string(site_origin())), std::string::npos);
}

}  // namespace
}  // namespace corvane
