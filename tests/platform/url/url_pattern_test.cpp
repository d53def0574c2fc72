// The URL-pattern subset: its components after canonicalization and completion, what it refuses,
// and which parsed URLs it accepts.

#include "platform/url/url_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane {
namespace {

TEST(UrlPattern, ComponentsAfterCanonicalizationAndCompletion) {
    struct Case {
        std::string_view text;
        std::string_view protocol, hostname, port, pathname, search, hash;
    };
    constexpr Case cases[] = {
        {"https://localhost:8443/*", "https", "localhost", "8443", "/*", "*", "*"},
        {"https://corvane.app/*", "https", "corvane.app", "", "/*", "*", "*"},  // port left out: ""
        {"HTTPS://Corvane.APP:443/*", "https", "corvane.app", "", "/*", "*", "*"},  // default port
        {"https://localhost:08443/*", "https", "localhost", "8443", "/*", "*", "*"},
        {"https://corvane.app", "https", "corvane.app", "", "*", "*", "*"},    // empty pathname
        {"https://corvane.app/", "https", "corvane.app", "", "*", "*", "*"},   // "/" pathname
        {"https://corvane.app/a?x=1#top", "https", "corvane.app", "", "/a", "x=1", "top"},
        {"https://corvane.app/a?#", "https", "corvane.app", "", "/a", "*", "*"},
        {"https://*.corvane.app/app/*", "https", "*.corvane.app", "", "/app/*", "*", "*"},
        {"https://127.1/*", "https", "127.0.0.1", "", "/*", "*", "*"},        // through the URL parser
        {"https://[0::1]:8443/*", "https", "[::1]", "8443", "/*", "*", "*"},
        {"*://corvane.app:*/*", "*", "corvane.app", "*", "/*", "*", "*"},
        {"https://corvane.app/\\*", "https", "corvane.app", "", "/\\*", "*", "*"},  // a literal '*'
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = UrlPattern::parse(c.text);
        ASSERT_TRUE(p.ok()) << p.error().text;
        EXPECT_EQ(p->protocol(), c.protocol);
        EXPECT_EQ(p->hostname(), c.hostname);
        EXPECT_EQ(p->port(), c.port);
        EXPECT_EQ(p->pathname(), c.pathname);
        EXPECT_EQ(p->search(), c.search);
        EXPECT_EQ(p->hash(), c.hash);
    }
}

TEST(UrlPattern, RefusesWhatTheSubsetDoesNotRead) {
    static constexpr std::string_view cases[] = {
        "corvane.app/*",                  // no protocol
        "https:corvane.app/*",            // no "//"
        "https:///*",                     // empty hostname
        "https://user@corvane.app/*",     // username and password cannot be given
        "https://corvane.app/:id",        // named group
        "https://corvane.app/(.*)",       // regular-expression group
        "https://corvane.app/{a}",        // group
        "https://corvane.app/a+",         // modifier
        "https://corvane.app/*?x",        // '?' after '*' is a modifier, not the search
        "https://corvane.app/**",
        "https://corvane.app/a b",        // would be percent-encoded by the URL parser
        "https://corvane.app/a/../b",     // dot segments
        "https://corvane.app/a/%2E/b",
        "https://corvane.app:99999/*",
        "https://corvane.app:8x/*",
        "https://corvane .app/*",
        "https://corvane.app/a\\",        // '\' escaping nothing
        "",
    };
    for (auto text : cases) {
        SCOPED_TRACE(text);
        auto p = UrlPattern::parse(text);
        ASSERT_FALSE(p.ok());
        EXPECT_NE(p.error().text.find("URL pattern"), std::string::npos) << p.error().text;
    }
}

TEST(UrlPattern, TestsParsedUrls) {
    struct Case {
        std::string_view pattern, url;
        bool match;
    };
    constexpr Case cases[] = {
        {"https://corvane.app/*", "https://corvane.app/", true},
        {"https://corvane.app/*", "https://corvane.app", true},
        {"https://corvane.app/*", "https://corvane.app/a/b/c?d=e&f#g", true},
        {"https://corvane.app/*", "https://corvane.app:443/x", true},  // the parser drops the default port
        {"https://corvane.app/*", "https://CORVANE.app/x", true},
        {"https://corvane.app/*", "https://u:p@corvane.app/", true},   // username and password are "*"
        {"https://corvane.app/*", "http://corvane.app/", false},
        {"https://corvane.app/*", "wss://corvane.app/", false},
        {"https://corvane.app/*", "https://www.corvane.app/", false},
        {"https://corvane.app/*", "https://corvane.app.evil.test/", false},
        {"https://corvane.app/*", "https://evilcorvane.app/", false},
        {"https://corvane.app/*", "https://corvane.app:8443/", false},
        {"https://localhost:8443/*", "https://localhost:8443/x", true},
        {"https://localhost:8443/*", "https://localhost/x", false},
        {"https://localhost:8443/*", "https://localhost:18443/x", false},
        {"https://localhost:*/*", "https://localhost:1/", true},
        {"https://*.corvane.app/*", "https://a.corvane.app/", true},
        {"https://*.corvane.app/*", "https://a.b.corvane.app/", true},
        {"https://*.corvane.app/*", "https://corvane.app/", false},
        {"https://corvane.app/app/*", "https://corvane.app/app/x", true},
        {"https://corvane.app/app/*", "https://corvane.app/app/", true},
        {"https://corvane.app/app/*", "https://corvane.app/app", false},
        {"https://corvane.app/app/*", "https://corvane.app/apps/x", false},
        {"https://corvane.app/a?x=1", "https://corvane.app/a?x=1", true},
        {"https://corvane.app/a?x=1", "https://corvane.app/a?x=1#f", true},
        {"https://corvane.app/a?x=1", "https://corvane.app/a?x=2", false},
        {"https://corvane.app/a?x=1", "https://corvane.app/a", false},
        {"https://corvane.app/a#f", "https://corvane.app/a?q#f", true},  // search completed to "*"
        {"https://corvane.app/a#f", "https://corvane.app/a#g", false},
        {"https://corvane.app/\\*", "https://corvane.app/*", true},
        {"https://corvane.app/\\*", "https://corvane.app/x", false},
        {"*://corvane.app/*", "http://corvane.app/", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " vs " << c.url);
        auto p = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(p.ok()) << p.error().text;
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(p->test(*url), c.match);
    }
}

}  // namespace
}  // namespace corvane
