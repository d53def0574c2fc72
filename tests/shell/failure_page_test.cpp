// The page shown in place of one that could not be loaded: the reason as text, never as markup,
// and ink that can be read on the webview's background.

#include <gtest/gtest.h>

#include <string>

#include "shell/failure_page.h"

namespace corvane {
namespace {

TEST(FailurePage, EscapesTextForHtml) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    for (auto const& c : {
             Case{"Could not connect to localhost: Connection refused", "Could not connect to localhost: Connection refused"},
             Case{"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
             Case{"a & b \"c\" 'd'", "a &amp; b &quot;c&quot; &#39;d&#39;"},
             Case{"&amp;", "&amp;amp;"},
             Case{"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
             Case{"bad \xff<\xc3", "bad \xef\xbf\xbd&lt;\xef\xbf\xbd"},
             Case{"", ""},
         }) {
        EXPECT_EQ(html_escaped(c.in), c.out) << c.in;
    }
}

TEST(FailurePage, CarriesTheReasonAsTextAndNothingToRun) {
    std::string const page = failure_page("Unacceptable TLS certificate for <evil.example>", Rgba{11, 11, 14, 255});
    EXPECT_NE(page.find("Unacceptable TLS certificate for &lt;evil.example&gt;"), std::string::npos) << page;
    EXPECT_EQ(page.find("<evil.example>"), std::string::npos);
    EXPECT_NE(page.find(k_failure_title), std::string::npos);
    EXPECT_NE(page.find(k_failure_hint), std::string::npos);
    EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find('@'), std::string::npos) << "every field filled";
    // What the reason brings in is text, even where it looks like one of the page's fields.
    std::string const marked = failure_page("ask @hint@ at me@example.org", Rgba{11, 11, 14, 255});
    EXPECT_NE(marked.find("<p>ask @hint@ at me@example.org</p>"), std::string::npos) << marked;
}

TEST(FailurePage, InkStandsOutOnTheBackground) {
    struct Case {
        Rgba background;
        std::string_view ground;
        std::string_view ink;
    };
    for (auto const& c : {
             Case{{11, 11, 14, 255}, "background:rgb(11 11 14)", "color:rgb(244 244 246)"},
             Case{{255, 255, 255, 255}, "background:rgb(255 255 255)", "color:rgb(24 24 27)"},
             Case{{30, 60, 200, 255}, "background:rgb(30 60 200)", "color:rgb(244 244 246)"},
             Case{{250, 220, 80, 255}, "background:rgb(250 220 80)", "color:rgb(24 24 27)"},
             // Transparent: the engine's white shows through.
             Case{{0, 0, 0, 0}, "background:rgb(255 255 255)", "color:rgb(24 24 27)"},
         }) {
        std::string const page = failure_page("x", c.background);
        EXPECT_NE(page.find(c.ground), std::string::npos) << page;
        EXPECT_NE(page.find(c.ink), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace corvane
