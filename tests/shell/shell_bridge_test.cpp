// Portable parts of the page bridge and the asset protocol.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell_stubs.h"

namespace corvane {
namespace {

TEST(Csp, ScriptHashesGoIntoScriptSrc) {
    constexpr std::string_view app_policy =
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; connect-src "
        "ipc: http://ipc.localhost";
    struct Case {
        std::string_view policy;
        std::vector<std::string_view> hashes;
        std::string_view expected;
    };
    Case const cases[] = {
        {app_policy,
         {"'sha256-AAA='"},
         "default-src 'self'; script-src 'self' 'sha256-AAA='; style-src 'self'; img-src 'self'; font-src 'self'; "
         "connect-src ipc: http://ipc.localhost"},
        {app_policy, {}, app_policy},
        // Several hashes, in order, and one that is there already is not repeated.
        {"script-src 'self' 'sha256-B='", {"'sha256-A='", "'sha256-B='"}, "script-src 'self' 'sha256-B=' 'sha256-A='"},
        // Without script-src the new directive starts from default-src, which would apply otherwise.
        {"default-src 'self' data:; img-src *", {"'sha256-A='"}, "default-src 'self' data:; img-src *; script-src 'self' data: 'sha256-A='"},
        // Without either, scripts are unrestricted, and a hash-only list would restrict them.
        {"img-src 'self'", {"'sha256-A='"}, "img-src 'self'"},
        // Directive names are case-insensitive; stray separators and blanks go.
        {" Script-Src 'self' ;; style-src 'self';", {"'sha256-A='"}, "Script-Src 'self' 'sha256-A='; style-src 'self'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.policy);
        EXPECT_EQ(csp_with_script_hashes(c.policy, c.hashes), c.expected);
    }
}

TEST(Assets, ServedInPlaceWithTypesAndThePolicyOnPages) {
    auto assets = std::make_unique<testing::MapAssets>(
        std::vector<testing::MapAssets::File>{
            {"/index.html", "text/html", "<!DOCTYPE html>"},
            {"/bar.css", "", "b{}"},
            {"/fonts/geist-latin.woff2", "", "wOF2"},
        },
        std::vector<std::string>{"'sha256-G='"},
        std::map<std::string, std::vector<std::string>>{{"/index.html", {"'sha256-P='"}}});
    auto const* table = assets.get();
    AppContext context = testing::context_with(nullptr, std::move(assets));

    AssetResponse page = serve_asset(context, "/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    std::span<std::uint8_t const> stored = table->all()[0].bytes;
    EXPECT_EQ(page.body.data(), stored.data());  // served in place, not copied
    EXPECT_EQ(page.csp, "default-src 'self'; script-src 'self' 'sha256-G=' 'sha256-P='");
    EXPECT_EQ(serve_asset(context, "/").csp, page.csp);

    AssetResponse css = serve_asset(context, "/bar.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.content_type, "text/css; charset=utf-8");
    EXPECT_FALSE(css.csp);
    EXPECT_EQ(serve_asset(context, "/fonts/geist-latin.woff2").content_type, "font/woff2");
    EXPECT_EQ(serve_asset(context, "/fonts%2Fgeist-latin.woff2").status, 200);

    for (std::string_view missing : {"/Index.html", "index.html", "/nope.js", "/index.html/", "/%zz"}) {
        SCOPED_TRACE(missing);
        AssetResponse r = serve_asset(context, missing);
        EXPECT_EQ(r.status, 404);
        EXPECT_FALSE(r.csp);
    }
}

TEST(Assets, OriginOfAPage) {
    EXPECT_EQ(asset_url("index.html").href(), "corvane-app://localhost/index.html");
    EXPECT_EQ(asset_url("/bar.js").href(), "corvane-app://localhost/bar.js");
    struct Case {
        std::string_view url;
        CallOrigin::Kind kind;
    };
    Case const cases[] = {
        {"corvane-app://localhost/index.html", CallOrigin::Kind::Local},
        {"CORVANE-APP://localhost/", CallOrigin::Kind::Local},
        {"corvane-app://other/index.html", CallOrigin::Kind::Remote},
        {"https://localhost/index.html", CallOrigin::Kind::Remote},
        {"about:blank", CallOrigin::Kind::Remote},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::parse(c.url).value();
        CallOrigin origin = origin_of(url);
        EXPECT_EQ(origin.kind, c.kind);
        if (c.kind == CallOrigin::Kind::Remote) {
            EXPECT_EQ(origin.url.value().href(), url.href());
        }
    }
}

TEST(BridgeMessage, OnlyWellFormedMessagesWithTheKeyAreRead) {
    std::string const key = "k3y";
    auto message = parse_bridge_message(bridge_message_text(key, "bar", {{"action", "back"}}), key);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "bar");
    EXPECT_EQ(message->args, (Json{{"action", "back"}}));
    // Without args the call has none.
    EXPECT_EQ(parse_bridge_message(key + "\n{\"cmd\":\"bar_state\"}", key)->args, Json::object());

    for (std::string_view bad : {"k3y{\"cmd\":\"bar\"}", "k3\n{\"cmd\":\"bar\"}", "k3yy\n{\"cmd\":\"bar\"}",
                                 "k3y\n{\"cmd\":1}", "k3y\n[\"bar\"]", "k3y\n{\"cmd\":\"bar\",\"args\":null}",
                                 "k3y\n{\"cmd\":\"bar\"} x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_bridge_message(bad, key));
    }
    // Arguments nested deeper than a stack would survive copying are refused, before the
    // permission check sees the call.
    std::size_t const depth = 300'000;
    std::string const deep = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_FALSE(parse_bridge_message(key + "\n{\"cmd\":\"bar\",\"args\":{\"a\":" + deep + "}}", key));
}

// JSON.stringify writes a lone surrogate of a page text as an escape, which the JSON reader alone
// refuses with the whole call; the bridge reads it as U+FFFD. Nothing else malformed gets through.
TEST(BridgeMessage, ALoneSurrogateReadsAsAReplacementCharacter) {
    std::string const key = "k3y";
    std::string const fffd = "\xef\xbf\xbd";
    auto message_with_title = [&](std::string_view title_json) {
        return key + "\n" + R"({"cmd":"presence","args":{"update":{"state":"playing","title":)" +
               std::string(title_json) + "}}}";
    };
    struct Case {
        std::string title;
        std::string title_json;  // as JSON.stringify writes it
        std::string read;
    };
    Case const cases[] = {
        {"a high half inside", R"("abc\ud83ddef")", "abc" + fffd + "def"},
        {"a high half at the end of 127 letters", "\"" + std::string(127, 'a') + R"(\ud83d")",
         std::string(127, 'a') + fffd},
        {"a low half alone", R"("\ude00x")", fffd + "x"},
        {"upper-case hex", R"("\uD83D")", fffd},
        {"the halves in the wrong order", R"("\ude00\ud83d")", fffd + fffd},
        {"a high half before a pair", R"("\ud83d\ud83d\ude00")", fffd + "\xf0\x9f\x98\x80"},
        {"a high half before another escape", R"("\ud83d\u0041\n")", fffd + "A\n"},
        {"a pair stays", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {"an escaped backslash is no escape", R"("\\ud83d")", R"(\ud83d)"},
        {"an escaped quote keeps the string open", R"("\"\ud83d")", "\"" + fffd},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        auto message = parse_bridge_message(message_with_title(c.title_json), key);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->args["update"]["title"], c.read);
        EXPECT_EQ(message->args["update"]["state"], "playing");
    }
    // A key holds a lone half just as well.
    auto keyed = parse_bridge_message(key + "\n" + R"({"cmd":"presence","args":{"\ud83d":1}})", key);
    ASSERT_TRUE(keyed);
    EXPECT_TRUE(keyed->args.contains(fffd));

    for (std::string_view bad : {
             R"({"cmd":"presence","args":{"update":{"title":"\ud83d}}})",   // the string never ends
             R"({"cmd":"presence","args":{"update":{"title":"\ud83"}}})",   // three digits
             R"({"cmd":"presence","args":{"update":{"title":"\ud83g"}}})",  // not hex
             R"({"cmd":"presence","args":\ud83d})",                         // outside a string
             "{\"cmd\":\"presence\",\"args\":{\"update\":{\"title\":\"\xed\xa0\xbd\"}}}",  // encoded, not escaped
         }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_bridge_message(key + "\n" + std::string(bad), key));
    }
}

TEST(BridgeMessage, ReplyTextRoundTrip) {
    for (ReplyOutcome const& o : {ReplyOutcome{true, "null"}, ReplyOutcome{false, "\"Command x not allowed by ACL\""}}) {
        EXPECT_EQ(parse_reply_text(reply_text(o)), o);
    }
    EXPECT_FALSE(parse_reply_text("xnull"));
    EXPECT_FALSE(parse_reply_text(""));
}

TEST(BridgeScript, CarriesTheKeyAndTheTransport) {
    std::string script = bridge_script("a\"b", "window.transportForTest");
    EXPECT_THAT(script, ::testing::HasSubstr(R"(const key = "a\"b";)"));
    EXPECT_THAT(script, ::testing::HasSubstr("const post = (window.transportForTest);"));
    EXPECT_THAT(drag_region_script(), ::testing::HasSubstr(R"(const ATTR = "data-corvane-drag-region";)"));
}

}  // namespace
}  // namespace corvane
