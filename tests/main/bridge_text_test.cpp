/*
 * Pins the exact text the bridge produces for the page and for the log. It covers the script
 * snippets that call into the page, the title-bar state reply, and the reading of a now-playing
 * update from JSON in object or array form, with its refusal reasons. It also covers the presence
 * log line, with its escaping and rounding. Every expectation is a whole string, so a change of
 * key order, spacing or escape form fails a test.
 */
#include "main/bridge_text.h"
#include "presence/update.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane {
namespace {

// Each script is the guard, the method name and the argument as compact JSON, so the call runs
// only when the page has defined window.qx. A bool goes out bare and a string goes out quoted.
TEST(PageCallScript, GuardsOnQxAndWritesCompactJson) {
    EXPECT_EQ(page_call_script("max", true), "window.qx && qx.max(true)");
    EXPECT_EQ(page_call_script("notice", "Sign-in continues in your browser"),
              R"(window.qx && qx.notice("Sign-in continues in your browser"))");
    // The nav state is passed as already-built JSON, so it appears as an object rather than as a
    // quoted string.
    EXPECT_EQ(page_call_script("nav", nav_state_json(true, false)),
              R"(window.qx && qx.nav({"back":true,"forward":false}))");
    // The now call's keys go out in byte order, unlike the now object of the state reply.
    EXPECT_EQ(page_call_script("now", now_playing_to_json({})),
              R"(window.qx && qx.now({"artist":"","state":"","title":"","url":""}))");
}

// The selector and the fallback URL are both written as JSON string literals. If the selector
// finds an element it is clicked; otherwise the page navigates to the URL.
TEST(ClickOrAssignScript, WritesBothArgumentsAsJsonStrings) {
    EXPECT_EQ(click_or_assign_script(HOME_LINK_SELECTOR, "https://corvane.app/"),
              R"js((() => { const a = document.querySelector("a[href=\"/\"]"); if (a) a.click(); else location.assign("https://corvane.app/"); })())js");
    // A URL holding a quote, a closing parenthesis and a newline still stays inside one string
    // argument. The quote becomes \" and the newline \n, so nothing after them is read as script.
    EXPECT_EQ(click_or_assign_script("a", "https://x/\");alert(1);//\n"),
              R"js((() => { const a = document.querySelector("a"); if (a) a.click(); else location.assign("https://x/\");alert(1);//\n"); })())js");
}

// The state reply keeps its fields in a fixed order: maximized, loading, nav, now, and inside now
// the order is state, title, artist, url. This is not sorted order.
TEST(BarStateText, FieldByFieldInItsOwnOrder) {
    EXPECT_EQ(bar_state_text({}),
              R"({"maximized":false,"loading":false,"nav":{"back":false,"forward":false},"now":{"state":"","title":"","artist":"","url":""}})");
    // The fields are positional: maximized, loading, back, forward, then the now-playing state,
    // title, artist and url. The quotes in the title come out escaped.
    BarStateValues v{true, true, true, false, {"playing", "T \"q\"", "A", "https://corvane.app/s/1"}};
    EXPECT_EQ(bar_state_text(v),
              R"({"maximized":true,"loading":true,"nav":{"back":true,"forward":false},"now":{"state":"playing","title":"T \"q\"","artist":"A","url":"https://corvane.app/s/1"}})");
}

// The object form reads named keys and skips unknown ones such as extra. Position and duration
// accept integers as well as fractions, so 200 reads as 200.0.
TEST(ReadUpdate, ObjectAndArrayForms) {
    auto full = read_update(Json::parse(
        R"({"state":"playing","title":"T","artist":"A","album":"L","artwork":"W","position":61.5,"duration":200,"url":"U","extra":{"x":[1]}})"));
    ASSERT_TRUE(std::holds_alternative<Update>(full));
    auto const& u = std::get<Update>(full);
    EXPECT_EQ(u.state, "playing");
    EXPECT_EQ(u.album, "L");
    EXPECT_EQ(u.artwork, "W");
    EXPECT_EQ(u.position, 61.5);
    EXPECT_EQ(u.duration, 200.0);
    EXPECT_EQ(u.url, "U");

    // The array form is positional: state, title, artist, album, artwork, position, then duration
    // and url. Elements that are left off keep their defaults, here duration 0 and an empty url.
    auto partial = read_update(Json::parse(R"(["paused","T","A","L","W",1.25])"));
    ASSERT_TRUE(std::holds_alternative<Update>(partial));
    EXPECT_EQ(std::get<Update>(partial).position, 1.25);
    EXPECT_EQ(std::get<Update>(partial).duration, 0.0);
    EXPECT_EQ(std::get<Update>(partial).url, "");

    // An empty object and an empty array each give a valid update with every field at its default.
    for (auto text : {"{}", "[]"}) {
        auto empty = read_update(Json::parse(text));
        ASSERT_TRUE(std::holds_alternative<Update>(empty));
        EXPECT_EQ(std::get<Update>(empty).state, "");
    }
}

// Each failure comes back as a reason string instead of an Update. A null field is refused rather
// than treated as absent. The array has eight slots, so a ninth element is refused by count.
TEST(ReadUpdate, ReasonsForWhatBreaksTheRules) {
    struct Case { char const* json; char const* reason; };
    Case const cases[] = {
        {R"({"title":null})", "invalid type: null, expected a string"},
        {R"({"state":5})", "invalid type: integer `5`, expected a string"},
        {R"({"artist":true})", "invalid type: boolean `true`, expected a string"},
        {R"({"url":[1]})", "invalid type: sequence, expected a string"},
        {R"({"album":{}})", "invalid type: map, expected a string"},
        {R"({"position":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"duration":null})", "invalid type: null, expected f64"},
        {R"(["a","b","c","d","e",1,2,"u","x"])", "invalid length 9, expected fewer elements in array"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"(null)", "invalid type: null, expected struct Update"},
        {R"("x")", "invalid type: string \"x\", expected struct Update"},
        {R"(2.5)", "invalid type: floating point `2.5`, expected struct Update"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = read_update(Json::parse(c.json));
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), c.reason);
    }
}

// An empty update logs an empty state, an empty quoted title and artist, and 0/0s.
TEST(PresenceLogLine, EscapesAndRoundsHalfToEven) {
    Update u;
    EXPECT_EQ(presence_log_line(u), R"([presence]  "" by "" at 0/0s)");

    u.state = "playing";
    u.title = "Say \"hi\"\\\t\r\n";
    u.title.push_back('\0');
    u.title += "\x1b\x7f it's \xc3\xa9\xe2\x80\xa6";
    u.artist = "A\xc2\x85";
    u.position = 61.5;
    u.duration = 200;
    EXPECT_EQ(presence_log_line(u),
              "[presence] playing \"Say \\\"hi\\\"\\\\\\t\\r\\n\\0\\u{1b}\\u{7f} it's \xc3\xa9\xe2\x80\xa6\" by \"A\\u{85}\" at 62/200s");

    // The state is escaped as well, so a newline inside it cannot begin a second log line.
    Update forged;  // a state that would end the line and start a forged one
    forged.state = "playing\n[presence] cleared\x1b[2J";
    EXPECT_EQ(presence_log_line(forged), R"([presence] playing\n[presence] cleared\u{1b}[2J "" by "" at 0/0s)");

    // whole_number_text rounds half to even: 12.5 gives 12 and 13.5 gives 14, and negative values
    // round the same way. 1e21 prints in full digits with no exponent.
    struct Case { double value; char const* text; };
    Case const cases[] = {
        {60.5, "60"}, {12.5, "12"}, {13.5, "14"}, {0.49, "0"}, {-2.5, "-2"}, {-3.7, "-4"},
        {1e21, "1000000000000000000000"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(whole_number_text(c.value), c.text);
    }
}

}  // namespace
}  // namespace corvane
