// Command calls on the fake backend: the permission check before any handler, the shell's own
// window commands, the one-shot reply, the page bridge's message path and the argument texts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/bridge.h"
#include "shell/fake/fake_shell.h"
#include "shell_stubs.h"

namespace corvane {
namespace {

using testing::RowPermissions;
using Kind = CallOrigin::Kind;

constexpr std::string_view k_site = "https://localhost:8443";

// The main window with "bar" (a shell page) and "site" (remote), the permission rows of the
// title bar and the site, and a handler that counts what reached it.
struct Shell {
    // The raw pointers to the backend and to the permission rows are taken before each unique_ptr
    // is moved away, since the moved-from pointer is empty afterwards. The steps run in order:
    // build, start, create the main window, then add the two webviews.
    Shell() {
        auto backend = std::make_unique<FakeBackend>();
        fake = backend.get();
        // Each row is command, webview label, origin kind and URL prefix. Only "presence" is
        // remote, and only for "site". "unknown_to_handler" has a row so that it passes the check
        // and reaches the handler, which then declines it.
        auto rows = std::make_unique<RowPermissions>(std::vector<RowPermissions::Row>{
            {"bar", "bar", Kind::Local, ""},
            {"bar_state", "bar", Kind::Local, ""},
            {std::string(k_cmd_toggle_maximize), "bar", Kind::Local, ""},
            {std::string(k_cmd_start_dragging), "bar", Kind::Local, ""},
            {std::string(k_cmd_bars_play), "bar", Kind::Local, ""},
            {std::string(k_cmd_bars_stop), "bar", Kind::Local, ""},
            {"presence", "site", Kind::Remote, std::string(k_site) + "/"},
            {"unknown_to_handler", "bar", Kind::Local, ""},
        });
        permissions = rows.get();
        AppBuilder builder(std::move(backend));
        // Every call that reaches the handler is recorded as "name from webview in window" before
        // anything else. Returning false means the handler does not know the command. "keep" holds
        // the reply for later, "drop" claims the call without replying, and any other command
        // echoes its arguments.
        builder.set_command_handler([this](CommandCall& call) {
            handled.push_back(call.name + " from " + call.webview_label + " in " + call.window_label);
            if (call.name == "unknown_to_handler") return false;
            if (call.name == "keep") {
                kept = std::move(call.reply);
                return true;
            }
            if (call.name == "drop") return true;
            // The echo lets a test compare the outcome with what it sent: args {"x":1} come back
            // as resolved({"x":1}).
            call.reply.resolve(call.args);
            return true;
        });
        // The context holds only these rows and no asset table.
        app = builder.build(testing::context_with(std::move(rows))).value();
        app->start({});
        // The window is 1280 wide. "bar" is a 36-high strip at the top, and "site" fills the 784
        // below it.
        Window* window = app->create_window(attributes("main")).value();
        WebviewAttributes bar;
        bar.label = "bar";
        bar.page = WebviewPage::app("index.html");
        (void)window->add_child(bar, {0, 0, 1280, 36});
        WebviewAttributes site;
        site.label = "site";
        // The trailing slash makes the page's href start with the remote row's prefix, k_site +
        // "/".
        site.page = WebviewPage::external(Url::parse(std::string(k_site) + "/").value());
        (void)window->add_child(site, {0, 36, 1280, 784});
    }
    static WindowAttributes attributes(std::string label) {
        WindowAttributes w;
        w.label = std::move(label);
        return w;
    }
    // Expects one of the two labels added in the constructor.
    FakeWebview& webview(std::string_view label) { return *fake->webview(label); }

    FakeBackend* fake = nullptr;
    RowPermissions const* permissions = nullptr;
    std::unique_ptr<App> app;
    std::vector<std::string> handled;
    CommandReply kept;
};

// A refused command fails with the refusal text encoded as a JSON string, while a resolved one
// carries its JSON text as is.
ReplyOutcome refused(std::string_view command) { return {false, json_string(acl_refusal_text(command))}; }
ReplyOutcome resolved(std::string json) { return {true, std::move(json)}; }

TEST(Dispatch, ThePermissionCheckRunsBeforeAnyHandler) {
    struct Case {
        std::string_view webview, command, page;
        bool allowed;
    };
    // The cases cover the following refusals. "site" may not call "bar" because the row names
    // "bar". The http scheme and another host miss the remote prefix. "BAR" shows that command
    // matching is case-sensitive. "plugin:event|listen" has no row.
    Case const cases[] = {
        {"bar", "bar", "", true},
        {"bar", "bar_state", "", true},
        {"site", "bar", "", false},
        {"bar", "presence", "", false},
        {"site", "presence", "https://localhost:8443/a/b?q=1#f", true},
        {"site", "presence", "https://discord.com/app", false},
        {"site", "presence", "http://localhost:8443/", false},
        {"bar", "plugin:event|listen", "", false},
        {"bar", "BAR", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.webview) + " " + std::string(c.command) + " " + std::string(c.page));
        // A fresh Shell for each case starts the check counter at 0 and the handled list empty.
        Shell shell;
        FakeWebview& view = shell.webview(c.webview);
        // An empty page leaves the webview on the page it loaded. Otherwise the call's origin
        // comes from the given URL.
        if (!c.page.empty()) view.current = Url::parse(c.page).value();
        auto outcome = view.call(std::string(c.command), {{"x", 1}});
        // Exactly one check runs, whether the call is allowed or refused, so a refused call never
        // reaches the handler unchecked.
        EXPECT_EQ(shell.permissions->checks, 1);
        if (c.allowed) {
            EXPECT_EQ(outcome, resolved(R"({"x":1})"));
            EXPECT_EQ(shell.handled.size(), 1u);
        } else {
            EXPECT_EQ(outcome, refused(c.command));
            EXPECT_TRUE(shell.handled.empty());
        }
    }
}

TEST(Dispatch, TheCallCarriesItsWebviewWindowAndOrigin) {
    Shell shell;
    (void)shell.webview("bar").call("bar");
    EXPECT_EQ(shell.handled.front(), "bar from bar in main");
    // "bar" is served from the app's own pages, so its origin is Local. "site" is Remote and
    // carries its URL.
    EXPECT_EQ(origin_of(shell.webview("bar").current).kind, Kind::Local);
    EXPECT_EQ(origin_of(shell.webview("site").current).kind, Kind::Remote);
    EXPECT_EQ(origin_of(shell.webview("site").current).url->href(), "https://localhost:8443/");
}

TEST(Dispatch, TheShellsWindowCommandsActAfterTheSameCheck) {
    Shell shell;
    FakeWindow& main = *shell.fake->window("main");
    // Both commands answer null. Each toggle flips the fake window's maximized flag.
    EXPECT_EQ(shell.webview("bar").call(std::string(k_cmd_start_dragging)), resolved("null"));
    EXPECT_EQ(main.drag_starts, 1);
    EXPECT_EQ(shell.webview("bar").call(std::string(k_cmd_toggle_maximize)), resolved("null"));
    EXPECT_TRUE(main.maximized);
    EXPECT_EQ(shell.webview("bar").call(std::string(k_cmd_toggle_maximize)), resolved("null"));
    EXPECT_FALSE(main.maximized);

    // The title bar's rows do not cover "site", so the drag count stays at 1.
    EXPECT_EQ(shell.webview("site").call(std::string(k_cmd_start_dragging)), refused(k_cmd_start_dragging));
    EXPECT_EQ(shell.webview("site").call(std::string(k_cmd_toggle_maximize)), refused(k_cmd_toggle_maximize));
    EXPECT_EQ(main.drag_starts, 1);
    EXPECT_TRUE(shell.handled.empty());  // never the application's handler

    // When the window cannot say whether it is maximized, the toggle maximizes.
    shell.fake->fail("main.is_maximized");
    // With is_maximized failing, the toggle calls maximize even though the window is already
    // maximized.
    main.maximized = true;
    EXPECT_EQ(shell.webview("bar").call(std::string(k_cmd_toggle_maximize)), resolved("null"));
    EXPECT_THAT(shell.fake->calls, ::testing::Contains("main.maximize"));

    // A failing backend call rejects with the backend's error text.
    shell.fake->fail("main.start_dragging");
    EXPECT_EQ(shell.webview("bar").call(std::string(k_cmd_start_dragging)),
              (ReplyOutcome{false, json_string("fake: main.start_dragging failed")}));
}

TEST(Dispatch, TheBarsCommandsDrawOnTheCallingWebviewUntilItsNextDocument) {
    Shell shell;
    FakeWebview& bar = shell.webview("bar");
    // Two bars are drawn with heights 0.25 and 1, stepping by 40.
    Json const motion = Json::parse(R"({"box": {"x": 235, "y": 13, "width": 10, "height": 10},
        "color": [183, 163, 255, 1], "step": 40, "elapsed": 0,
        "bars": [{"x": 0, "width": 2, "radius": 1, "heights": [0.25, 1], "first": 0}]})");
    EXPECT_EQ(bar.call(std::string(k_cmd_bars_play), motion), resolved("null"));
    ASSERT_TRUE(bar.bars);
    EXPECT_EQ(bar.bars->bars.at(0).heights, (std::vector<double>{0.25, 1}));

    // Arguments that do not read leave the motion drawn as it was.
    Json bad = motion;
    // A step of 0 does not read. read_bars_motion then yields an error string, which becomes the
    // rejection text, and the motion already playing stays.
    bad["step"] = 0;
    EXPECT_EQ(bar.call(std::string(k_cmd_bars_play), bad),
              (ReplyOutcome{false, json_string(std::get<std::string>(read_bars_motion(bad)))}));
    EXPECT_TRUE(bar.bars);

    EXPECT_EQ(bar.call(std::string(k_cmd_bars_stop)), resolved("null"));
    EXPECT_FALSE(bar.bars);
    EXPECT_EQ(bar.call(std::string(k_cmd_bars_play), motion), resolved("null"));
    // Starting a new document in the webview clears its motion, just as the stop command does.
    bar.page_load(PageLoadEvent::Kind::Started, asset_url("index.html"));
    EXPECT_FALSE(bar.bars);

    // Only the title bar may, and the backend's failure is the page's.
    EXPECT_EQ(shell.webview("site").call(std::string(k_cmd_bars_play), motion), refused(k_cmd_bars_play));
    EXPECT_FALSE(shell.webview("site").bars);
    shell.fake->fail("bar.play_bars");
    EXPECT_EQ(bar.call(std::string(k_cmd_bars_play), motion),
              (ReplyOutcome{false, json_string("fake: bar.play_bars failed")}));
    EXPECT_TRUE(shell.handled.empty());  // never the application's handler
}

TEST(Dispatch, ACommandTheHandlerDoesNotKnowFails) {
    Shell shell;
    // A handler that returns false turns into "command <name> not found".
    EXPECT_EQ(shell.webview("bar").call("unknown_to_handler"),
              (ReplyOutcome{false, json_string("command unknown_to_handler not found")}));
}

// Here the App has no window, and calls are handed straight to dispatch, with no webview or
// permission path involved.
TEST(Reply, AKeptReplyAnswersLaterOnceAndADroppedOneRejects) {
    std::optional<CommandReply> kept;
    AppBuilder builder(std::make_unique<FakeBackend>());
    builder.set_command_handler([&](CommandCall& c) {
        if (c.name == "keep") kept = std::move(c.reply);
        return true;  // "drop" claims the call and lets the reply go
    });
    auto app = builder
                   .build(testing::context_with(std::make_unique<RowPermissions>(std::vector<RowPermissions::Row>{
                       {"keep", "bar", Kind::Local, ""}, {"drop", "bar", Kind::Local, ""}})))
                   .value();
    // The reply's callback writes into the caller's optional, so each optional is declared before
    // its dispatch and outlives the reply.
    auto call_of = [](std::string name, std::optional<ReplyOutcome>& out) {
        CommandCall call;
        call.name = name;
        call.webview_label = "bar";
        call.window_label = "main";
        call.reply = CommandReply(name, [&out](ReplyOutcome o) { out = std::move(o); });
        return call;
    };

    std::optional<ReplyOutcome> later;
    app->dispatch(call_of("keep", later));
    EXPECT_FALSE(later);
    ASSERT_TRUE(kept);
    // Only the first answer counts: resolve("later") gives the JSON string "\"later\"", and the
    // reject after it is ignored.
    kept->resolve("later");
    kept->reject("again");
    EXPECT_EQ(later, resolved("\"later\""));

    std::optional<ReplyOutcome> dropped;
    app->dispatch(call_of("drop", dropped));
    // A claimed reply that was never answered has rejected by the time dispatch returns.
    EXPECT_EQ(dropped, (ReplyOutcome{false, json_string("command drop did not reply")}));
}

TEST(Reply, FieldOrderAndRawText) {
    std::vector<ReplyOutcome> got;
    auto sink = [&](ReplyOutcome o) { got.push_back(std::move(o)); };
    OrderedJson ordered;
    ordered["maximized"] = false;
    ordered["loading"] = true;
    // OrderedJson keeps insertion order. Plain Json writes its keys sorted, as the second expected
    // outcome shows.
    CommandReply("a", sink).resolve_ordered(ordered);
    CommandReply("b", sink).resolve(Json{{"maximized", false}, {"loading", true}});
    // Valid raw text is passed through unchanged, keys in their given order. Invalid text rejects
    // with a fixed message.
    CommandReply("c", sink).resolve_json_text(R"({"z":1,"a":2})");
    CommandReply("d", sink).resolve_json_text("{not json");
    CommandReply("e", sink).reject("not the title bar");
    EXPECT_THAT(got, ::testing::ElementsAre(resolved(R"({"maximized":false,"loading":true})"),
                                            resolved(R"({"loading":true,"maximized":false})"),
                                            resolved(R"({"z":1,"a":2})"),
                                            ReplyOutcome{false, json_string("command d replied with invalid JSON")},
                                            ReplyOutcome{false, "\"not the title bar\""}));
}

// Replies come back as text marked "r" for resolved and "j" for rejected, followed by the JSON.
TEST(Bridge, MessagesReachDispatchOnlyWithTheKey) {
    Shell shell;
    std::string key = shell.app->bridge_key();
    EXPECT_EQ(key.size(), 43u);
    FakeWebview& bar = shell.webview("bar");

    // This is the only message that reaches the handler. "presence" is refused by the check, and
    // the last two are rejected before any check as invalid bridge messages.
    EXPECT_EQ(bar.bridge_message(bridge_message_text(key, "bar", {{"action", "home"}})), R"(r{"action":"home"})");
    EXPECT_EQ(bar.bridge_message(bridge_message_text(key, "presence", Json::object())),
              "j" + json_string(acl_refusal_text("presence")));
    std::string const invalid = "j" + json_string("invalid bridge message");
    EXPECT_EQ(bar.bridge_message(bridge_message_text("not-the-key", "bar", {{"action", "home"}})), invalid);
    // A hand-built message with the right key is still invalid, and it gets the same text as a
    // wrong key.
    EXPECT_EQ(bar.bridge_message(key + "\n{\"cmd\":\"bar\",\"args\":[1]}"), invalid);
    EXPECT_EQ(shell.handled.size(), 1u);
}

TEST(ArgumentErrors, TheShellsTexts) {
    // The argument error wraps the reason after the argument and command names.
    EXPECT_EQ(invalid_args_text("presence", "update", missing_key_reason("presence", "update")),
              "invalid args `update` for command `presence`: command presence missing required key update");
    EXPECT_EQ(invalid_args_text("bar", "action", invalid_type_reason(5, "a string")),
              "invalid args `action` for command `bar`: invalid type: integer `5`, expected a string");

    struct Case {
        Json value;
        std::string_view text;
    };
    // Integers and floats are told apart: 2.0 keeps its ".0". Strings are quoted with inner quotes
    // escaped, and arrays and objects are named without their contents.
    Case const cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {-3, "integer `-3`"},
        {1.5, "floating point `1.5`"},
        {2.0, "floating point `2.0`"},
        {"a\"b", "string \"a\\\"b\""},
        {Json::array({1}), "sequence"},
        {Json::object(), "map"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe_json_value(c.value), c.text);
    }
}

}  // namespace
}  // namespace corvane
