// The application's handlers driven on the fake shell: setup, the bridge commands, the site's page
// events, the window layout and the link policy's new-window answer.

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>

#include "app_fixture.h"
#include "main/engine_events.h"
#include "main/layout.h"


namespace corvane {
namespace {

using Kind = PageLoadEvent::Kind;

// Has no SetUp of its own, so each test calls start itself and can first set a failing step or
// give argv.
class SetupTest : public AppFixture {};

TEST_F(SetupTest, OpensTheFramelessWindowWithBarAboveSite) {
    testing::internal::CaptureStderr();
    start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a normal start writes nothing

    // attributes are what the window was created with; the visible and resizable checks below are
    // the window's state after setup, so a window created hidden ends up shown.
    auto const& a = main().attributes;
    EXPECT_EQ(a.title, "Corvane");
    EXPECT_EQ(a.inner_size, (LogicalSize{1280, 820}));
    EXPECT_EQ(a.min_inner_size, (LogicalSize{480, 560}));
    EXPECT_FALSE(a.visible);
    EXPECT_FALSE(a.decorations);
    EXPECT_TRUE(a.center);
    EXPECT_EQ(a.theme, Theme::Dark);
    EXPECT_EQ(a.background_color, SITE_BACKGROUND);
    EXPECT_TRUE(main().visible);
    EXPECT_TRUE(main().resizable);

    EXPECT_EQ(bar().attributes.page.kind, WebviewPage::Kind::App);
    EXPECT_EQ(bar().attributes.page.path, "index.html");
    EXPECT_EQ(bar().attributes.zoom_hotkeys, Switch::Off);
    EXPECT_EQ(site().attributes.zoom_hotkeys, Switch::On);
    // Both webviews are created with the same browser arguments, the site's background and the
    // drag-drop handler off.
    for (auto* w : {&bar(), &site()}) {
        SCOPED_TRACE(w->label());
        EXPECT_EQ(w->attributes.browser_args, std::string(BROWSER_ARGS));
        EXPECT_EQ(w->attributes.background_color, SITE_BACKGROUND);
        EXPECT_EQ(w->attributes.drag_drop_handler, Switch::Off);
    }
    // One script, in the main frame only, with the origin written into its source.
    ASSERT_EQ(site().attributes.init_scripts.size(), 1u);
    EXPECT_EQ(site().attributes.init_scripts[0].scope, FrameScope::MainFrameOnly);
    EXPECT_NE(site().attributes.init_scripts[0].source.find(origin()), std::string::npos);

    // 1280 x 820 at scale 1: the bar is 36 pixels high, the site fills the rest.
    EXPECT_EQ(bar().rect, (Rect{0, 0, 1280, 36}));
    // The site's height is 820 - 36 = 784.
    EXPECT_EQ(site().rect, (Rect{0, 36, 1280, 784}));

    // The native step: the user-agent word, the hook, then the first page, the site root.
    EXPECT_EQ(site().native.agent,
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) CorvaneDesktop/1.0");
    // One history-change hook, installed by the native step.
    EXPECT_EQ(site().native.history_handlers.size(), 1u);
    // Exactly one navigation at start, to the site root.
    EXPECT_EQ(site().navigations, std::vector<std::string>{origin() + "/"});
    // At least one: setup may ask for the site's focus more than once.
    EXPECT_GE(site().focus_requests, 1);
}

// backend->calls logs each call by name in order; comparing positions checks that the window is
// made resizable before it is shown, and shown before the site gets focus.
TEST_F(SetupTest, ShowsTheWindowLastThenFocusesTheSite) {
    start();
    auto const calls = backend->calls;
    // Finds the first occurrence of a call; a missing one is recorded as a failure.
    auto index = [&](std::string const& what) {
        auto it = std::find(calls.begin(), calls.end(), what);
        EXPECT_NE(it, calls.end()) << what;
        return it - calls.begin();
    };
    EXPECT_LT(index("main.set_resizable(true)"), index("main.show"));
    EXPECT_LT(index("main.show"), index("site.set_focus"));
}

// The native steps run in order and stop at the first failure: a failing user-agent read or write
// leaves no agent word and no hook, a failing hook leaves the word, a failing navigate leaves
// both; in every row the shell navigation loads the root, and one line carries the error.
TEST_F(SetupTest, NativeStepFailuresFallBackToTheShellNavigation) {
    struct Case { char const* failing; bool agent_word; std::size_t hooks; };
    Case const cases[] = {
        {"site.native.user_agent", false, 0},
        {"site.native.set_user_agent", false, 0},
        {"site.native.add_history_changed_handler", true, 0},
        {"site.native.navigate", true, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.failing);
        testing::internal::CaptureStderr();
        // The lambda runs on the backend before setup, so the failure is in place for the native
        // step.
        start([&](FakeBackend& b) { b.fail(c.failing); });
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("[app] WebView2 setup failed (fake: ") + c.failing +
                           " failed); loading the site as is\n");
        EXPECT_EQ(site().native.agent.ends_with(" CorvaneDesktop/1.0"), c.agent_word);
        EXPECT_EQ(site().native.history_handlers.size(), c.hooks);
        EXPECT_EQ(site().navigations.back(), origin() + "/");
    }
}

// When the native step cannot even be delivered, nothing is logged and the root is loaded the
// ordinary way.
TEST_F(SetupTest, AnUndeliverableNativeStepNavigatesSilently) {
    testing::internal::CaptureStderr();
    start([](FakeBackend& b) { b.fail("site.native"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(site().navigations, std::vector<std::string>{origin() + "/"});
}

// EXPECT_EXIT runs start in a child process; each of the six failing setup calls must end it with
// status 101 and the setup-hook message.
TEST_F(SetupTest, SetupFailuresEndTheProcessWith101) {
    for (auto failing : {"main.create", "bar.create", "site.create", "main.scale_factor", "main.set_resizable",
                         "main.show"}) {
        SCOPED_TRACE(failing);
        EXPECT_EXIT(start([&](FakeBackend& b) { b.fail(failing); }), testing::ExitedWithCode(101),
                    "Failed to setup app: error encountered during setup hook: fake: ");
    }
}

// Calls the handler directly, as from a webview with no permission set in front of it.
std::optional<ReplyOutcome> direct(App& app, std::string const& webview, std::string name, Json args) {
    CommandCall call;
    call.name = std::move(name);
    call.args = std::move(args);
    call.webview_label = webview;
    call.window_label = "main";
    call.app = &app;
    std::optional<ReplyOutcome> got;
    // Records the outcome only if the handler replies during handle_command; got is read right
    // after it returns, so a later reply is not seen.
    call.reply = CommandReply(call.name, [&](ReplyOutcome o) { got = o; });
    handle_command(call);
    return got;
}

// Starts the app and discards the bar scripts from setup, so each test sees only the pushes it
// causes.
class BridgeTest : public AppFixture {
protected:
    void SetUp() override { start(); take_bar_scripts(); }
    static ReplyOutcome ok(std::string json) { return {true, std::move(json)}; }
    // An error's text travels as a JSON string, as the handlers reply it.
    static ReplyOutcome err(std::string const& text) { return {false, json_string(text)}; }
};

TEST_F(BridgeTest, BarStateAtStartAndAfterChanges) {
    EXPECT_EQ(bar().call("bar_state"),
              ok(R"({"maximized":false,"loading":false,"nav":{"back":false,"forward":false},"now":{"state":"","title":"","artist":"","url":""}})"));
    site().history_changed(true, false);
    site().page_load(Kind::Started, url(origin() + "/song/1"));
    main().maximized = true;
    // Setting the flag alone changes nothing; the resize event is what makes the app read the
    // maximized state.
    main().resize({1920, 1080});
    EXPECT_EQ(bar().call("bar_state"),
              ok(R"({"maximized":true,"loading":true,"nav":{"back":true,"forward":false},"now":{"state":"","title":"","artist":"","url":""}})"));
    // From the site, the permission set refuses before the handler runs.
    EXPECT_EQ(site().call("bar_state"), err("Command bar_state not allowed by ACL"));
    // Bypassing the permission set still fails, on the handler's own check of the calling webview.
    EXPECT_EQ(direct(*app, "site", "bar_state", Json::object()), err("not the title bar"));
}

// Each navigation action runs one script in the site and gives it focus; reload goes through the
// webview's reload instead of a script.
TEST_F(BridgeTest, BarActions) {
    struct Case { char const* action; char const* effect; bool focus; };
    Case const cases[] = {
        {"back", "history.back()", true},
        {"forward", "history.forward()", true},
        {"home", R"js((() => { const a = document.querySelector("a[href=\"/\"]"); if (a) a.click(); else location.assign("ORIGIN/"); })())js", true},
        {"song", R"js((() => { const a = document.querySelector("a.pl-bar__title[href]"); if (a) a.click(); else location.assign("ORIGIN/"); })())js", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        int const focus_before = site().focus_requests;
        site().scripts.clear();
        EXPECT_EQ(bar().call("bar", {{"action", c.action}}), ok("null"));
        std::string effect = c.effect;
        // ORIGIN is a placeholder 6 characters long, replaced with the real origin before
        // comparing.
        if (auto at = effect.find("ORIGIN"); at != std::string::npos) effect.replace(at, 6, origin());
        EXPECT_EQ(site().scripts, std::vector<std::string>{effect});
        EXPECT_EQ(site().focus_requests, focus_before + (c.focus ? 1 : 0));
    }

    int const reloads = site().reloads;
    EXPECT_EQ(bar().call("bar", {{"action", "reload"}}), ok("null"));
    EXPECT_EQ(site().reloads, reloads + 1);

    EXPECT_EQ(bar().call("bar", {{"action", "maximize"}}), ok("null"));
    EXPECT_TRUE(main().maximized);
    EXPECT_EQ(bar().call("bar", {{"action", "maximize"}}), ok("null"));
    EXPECT_FALSE(main().maximized);
    backend->fail("main.is_maximized");  // an unanswered question maximizes
    EXPECT_EQ(bar().call("bar", {{"action", "maximize"}}), ok("null"));
    EXPECT_TRUE(main().maximized);
    // Clears the failure so the later steps query the real state.
    backend->heal("main.is_maximized");

    int const focus = site().focus_requests;
    EXPECT_EQ(bar().call("bar", {{"action", "minimize"}}), ok("null"));
    EXPECT_TRUE(main().minimized);
    EXPECT_EQ(site().focus_requests, focus);  // minimize gives no focus
}

// With a presence record holding a URL, the song action's fallback assigns that URL rather than
// the root.
TEST_F(BridgeTest, SongGoesToThePlayingSongsPage) {
    Json update = {{"state", "playing"}, {"title", "T"}, {"artist", "A"}, {"url", origin() + "/song/7"}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(site().call("presence", {{"update", update}}), ok("null"));
    testing::internal::GetCapturedStderr();
    site().scripts.clear();
    EXPECT_EQ(bar().call("bar", {{"action", "song"}}), ok("null"));
    ASSERT_EQ(site().scripts.size(), 1u);
    EXPECT_NE(site().scripts[0].find("location.assign(\"" + origin() + "/song/7\")"), std::string::npos);
}

// Every row fails before any effect: no focus and no script. The last two rows show that argument
// reading comes before the label check, since a site call with no action reports the missing key.
TEST_F(BridgeTest, BarFailures) {
    struct Case { char const* webview; Json args; ReplyOutcome reply; };
    Case const cases[] = {
        {"bar", Json::object(), err("invalid args `action` for command `bar`: command bar missing required key action")},
        {"bar", {{"action", 5}}, err("invalid args `action` for command `bar`: invalid type: integer `5`, expected a string")},
        {"bar", {{"action", "Back"}}, err("unknown action Back")},
        {"site", {{"action", "back"}}, err("not the title bar")},
        {"site", Json::object(), err("invalid args `action` for command `bar`: command bar missing required key action")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        int const focus = site().focus_requests;
        site().scripts.clear();
        // Straight to the handler: the label checks hold without the permission set.
        auto reply = direct(*app, c.webview, "bar", c.args);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(site().focus_requests, focus);
        EXPECT_TRUE(site().scripts.empty());
    }
    // A failing script evaluation is passed back to the bar as the error reply, with the backend's
    // text.
    backend->fail("site.eval");
    EXPECT_EQ(bar().call("bar", {{"action", "back"}}), err("fake: site.eval failed"));
}

// The log line rounds the position, so 61.5 shows as 62. The push carries only artist, state,
// title and url in sorted key order; position, duration and unknown keys are dropped.
TEST_F(BridgeTest, PresenceLogsPushesNowAndRepliesNull) {
    Json const update = {{"state", "playing"}, {"title", "Song"}, {"artist", "Band"}, {"position", 61.5},
                         {"duration", 200}, {"url", origin() + "/song/1"}, {"unknown", {1, 2}}};
    testing::internal::CaptureStderr();
    EXPECT_EQ(site().call("presence", {{"update", update}}), ok("null"));
    EXPECT_EQ(site().call("presence", {{"update", update}}), ok("null"));  // unchanged: logged, no push
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[presence] playing \"Song\" by \"Band\" at 62/200s\n[presence] playing \"Song\" by \"Band\" at 62/200s\n");
    EXPECT_EQ(take_bar_scripts(),
              std::vector<std::string>{"window.qx && qx.now({\"artist\":\"Band\",\"state\":\"playing\",\"title\":\"Song\",\"url\":\"" +
                                       origin() + "/song/1\"})"});
}

TEST_F(BridgeTest, PresenceArgumentErrorsAndOtherCallers) {
    struct Case { Json args; char const* error; };
    Case const cases[] = {
        {Json::object(), "invalid args `update` for command `presence`: command presence missing required key update"},
        {{{"update", {{"title", nullptr}}}}, "invalid args `update` for command `presence`: invalid type: null, expected a string"},
        {{{"update", 3}}, "invalid args `update` for command `presence`: invalid type: integer `3`, expected struct Update"},
    };
    testing::internal::CaptureStderr();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(site().call("presence", c.args), err(c.error));
        // The same argument errors come back whether or not the permission set stands in front of
        // the handler.
        EXPECT_EQ(direct(*app, "bar", "presence", c.args), err(c.error));
    }
    // From "bar", a readable update is dropped quietly.
    EXPECT_EQ(direct(*app, "bar", "presence", {{"update", {{"state", "playing"}, {"title", "x"}}}}), ok("null"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(take_bar_scripts().empty());
    EXPECT_EQ(now_playing_snapshot(presence()), NowPlaying{});
}

// handle_command returns false for a name it does not know; names are matched case-sensitively.
TEST_F(BridgeTest, OtherCommandNamesAreNotHandled) {
    CommandCall call;
    call.name = "Bar";
    call.app = app.get();
    EXPECT_FALSE(handle_command(call));
}

// drain runs the queued work so the loop can end; the presence worker's slot must then hold the
// stop request, read under its mutex.
TEST_F(BridgeTest, CloseEndsTheLoopWithStatusZero) {
    EXPECT_EQ(bar().call("bar", {{"action", "close"}}), ok("null"));
    backend->drain();
    EXPECT_EQ(app->exit_status(), 0);
    std::lock_guard lock(presence().shared->slot_mutex);
    EXPECT_TRUE(presence().shared->slot.stop);
}

class PageEventsTest : public BridgeTest {};

// Each history change and each page start or finish pushes nav, then loading. Trace: the start
// pushes the old nav and loading(true); the history change pushes nav with back true and loading
// still true; the finish pushes nav and loading(false).
TEST_F(PageEventsTest, HistoryAndPageLoadsPushNavThenLoading) {
    site().history_changed(false, false);  // nothing changed: still both calls
    EXPECT_EQ(take_bar_scripts(), (std::vector<std::string>{R"(window.qx && qx.nav({"back":false,"forward":false}))",
                                                            "window.qx && qx.loading(false)"}));
    site().page_load(Kind::Started, url(origin() + "/song/2"));
    site().history_changed(true, false);
    site().page_load(Kind::Finished, url(origin() + "/song/2"));
    EXPECT_EQ(take_bar_scripts(), (std::vector<std::string>{
                                      R"(window.qx && qx.nav({"back":false,"forward":false}))",
                                      "window.qx && qx.loading(true)",
                                      R"(window.qx && qx.nav({"back":true,"forward":false}))",
                                      "window.qx && qx.loading(true)",
                                      R"(window.qx && qx.nav({"back":true,"forward":false}))",
                                      "window.qx && qx.loading(false)",
                                  }));
    // A start at about:blank pushes nothing and does not set page_loading.
    site().page_load(Kind::Started, url("about:blank"));
    EXPECT_TRUE(take_bar_scripts().empty());
    EXPECT_FALSE(chrome().page_loading);
}

TEST_F(PageEventsTest, ANewPageClearsWhatPlays) {
    testing::internal::CaptureStderr();
    site().call("presence", {{"update", {{"state", "playing"}, {"title", "T"}, {"duration", 100.0}}}});
    testing::internal::GetCapturedStderr();
    take_bar_scripts();
    PresenceShared& shared = *presence().shared;
    {
        std::lock_guard lock(shared.slot_mutex);
        ASSERT_TRUE(shared.slot.wanted) << "a playing record wants an activity";
    }
    // A stand-in for the worker, waiting for the slot to change. Without a wake it sees the
    // change only when its wait times out.
    std::atomic<bool> waiting{false};
    // True only if the slot was cleared within 10 s, so a wait that ran to its 15 s timeout counts
    // as not woken.
    bool woken = false;
    // The worker takes the mutex and waits with a predicate; wait_for releases the lock only once
    // it is waiting, so page_load below cannot clear the slot and notify before the wait has
    // begun.
    std::thread worker([&] {
        std::unique_lock lock(shared.slot_mutex);
        waiting = true;
        auto const since = std::chrono::steady_clock::now();
        bool const cleared = shared.wake.wait_for(lock, std::chrono::seconds(15), [&] { return !shared.slot.wanted; });
        woken = cleared && std::chrono::steady_clock::now() - since < std::chrono::seconds(10);
    });
    while (!waiting) std::this_thread::yield();
    site().page_load(Kind::Started, url(origin() + "/other"));
    worker.join();
    EXPECT_TRUE(woken) << "the worker is woken with the cleared slot";
    auto const scripts = take_bar_scripts();
    // Three pushes: nav, loading, then the cleared now.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[2], R"(window.qx && qx.now({"artist":"","state":"","title":"","url":""}))");
    {
        std::lock_guard lock(shared.slot_mutex);
        EXPECT_FALSE(shared.slot.wanted);
    }
    site().page_load(Kind::Started, url(origin() + "/again"));  // already empty: no now call
    // Only nav and loading: the now push is sent only when the record changes.
    EXPECT_EQ(take_bar_scripts().size(), 2u);
}

// If either history read fails, nothing is pushed and the earlier back and forward flags stay.
TEST_F(PageEventsTest, AFailingHistoryReadChangesNothing) {
    site().history_changed(true, true);
    take_bar_scripts();
    backend->fail("site.native.can_go_forward");
    site().history_changed(false, false);
    EXPECT_TRUE(take_bar_scripts().empty());
    EXPECT_TRUE(chrome().can_go_back);
    EXPECT_TRUE(chrome().can_go_forward);
}

class LayoutTest : public BridgeTest {};

// 1000 x 700 gives a site of 700 - 36 = 664. A resize without a change in the maximized state
// pushes nothing; two resizes while maximized push max once. At scale 1.5 the bar is 36 * 1.5 = 54
// pixels and the site 1230 - 54 = 1176.
TEST_F(LayoutTest, ResizesRelayoutAndTheMaximizedFlagIsPushedOncePerChange) {
    main().resize({1000, 700});
    EXPECT_EQ(bar().rect, (Rect{0, 0, 1000, 36}));
    EXPECT_EQ(site().rect, (Rect{0, 36, 1000, 664}));
    EXPECT_TRUE(take_bar_scripts().empty());

    main().maximized = true;
    main().resize({1920, 1080});
    main().resize({1920, 1079});
    EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{"window.qx && qx.max(true)"});
    main().maximized = false;
    main().resize({1280, 820});
    EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{"window.qx && qx.max(false)"});

    main().change_scale(1.5, {1920, 1230});
    EXPECT_EQ(bar().rect, (Rect{0, 0, 1920, 54}));
    EXPECT_EQ(site().rect, (Rect{0, 54, 1920, 1176}));
}

TEST_F(LayoutTest, MinimizedZeroSizedAndFailingQueries) {
    Rect const before = site().rect;
    main().minimized = true;
    main().maximized = true;
    // While minimized, a resize is ignored entirely: no relayout and no maximized push, although
    // the flag was set.
    main().resize({10, 10});
    EXPECT_EQ(site().rect, before);
    EXPECT_TRUE(take_bar_scripts().empty());
    main().minimized = false;

    // The size is set directly and the event raised, so the window reports a zero width; that size
    // is not laid out.
    main().inner = {0, 500};
    main().raise(WindowEvent::resized({0, 500}));
    EXPECT_EQ(site().rect, before);
    EXPECT_TRUE(take_bar_scripts().empty());

    // A failing scale query leaves the rectangles but still tracks the maximized state.
    main().inner = {1600, 900};
    backend->fail("main.scale_factor");
    main().raise(WindowEvent::resized({1600, 900}));
    EXPECT_EQ(site().rect, before);
    // maximized was left true above, so the first resize that is laid out pushes max(true), even
    // with the scale query failing.
    EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{"window.qx && qx.max(true)"});
}

TEST_F(LayoutTest, FocusIsPushedAndBringForwardRestores) {
    main().focus_change(false);
    main().focus_change(true);
    // Each focus change is pushed as it comes.
    EXPECT_EQ(take_bar_scripts(), (std::vector<std::string>{"window.qx && qx.focus(false)", "window.qx && qx.focus(true)"}));

    main().minimized = true;
    main().visible = false;
    main().focused = false;
    bring_main_forward(*app);
    EXPECT_FALSE(main().minimized);
    EXPECT_TRUE(main().visible);
    EXPECT_TRUE(main().focused);
}

// The window manager answers late, in each of the orders that real ones use: the bar learns the
// maximized state as the window has it once the answer is in, and never the opposite one.
TEST_F(LayoutTest, TheMaximizedStateFollowsTheWindowWhateverOrderItsEventsComeIn) {
    using Answer = FakeWindow::Answer;
    // order is the order in which the held answer is delivered; before is the size the window has
    // before maximizing.
    struct Case { char const* name; Answer order; PhysicalSize before; };
    Case const cases[] = {
        {"state, then size", Answer::StateThenSize, {1280, 820}},
        {"size, then state", Answer::SizeThenState, {1280, 820}},
        {"state alone: the window already fills the screen", Answer::StateOnly, {1920, 1080}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Held, the window's state change arrives only when settle delivers it in the row's order.
        main().hold_state = true;
        main().resize(c.before);
        take_bar_scripts();

        EXPECT_EQ(bar().call("bar", {{"action", "maximize"}}), ok("null"));
        EXPECT_TRUE(take_bar_scripts().empty()) << "nothing before the window manager answers";
        main().settle(c.order);
        EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{"window.qx && qx.max(true)"});
        // After the answer the bar spans the new width and the site takes the rest below 36
        // pixels.
        EXPECT_EQ(bar().rect, (Rect{0, 0, main().inner.width, 36}));
        EXPECT_EQ(site().rect, (Rect{0, 36, main().inner.width, main().inner.height - 36}));
        // bar_state reports the settled state, not the state that was asked for.
        EXPECT_TRUE(bar().call("bar_state")->json.starts_with(R"({"maximized":true,)"));

        EXPECT_EQ(bar().call("bar", {{"action", "maximize"}}), ok("null"));  // now it restores
        main().settle(c.order);
        EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{"window.qx && qx.max(false)"});
        EXPECT_TRUE(bar().call("bar_state")->json.starts_with(R"({"maximized":false,)"));
        // Restoring lays out the size the window had before.
        EXPECT_EQ(site().rect, (Rect{0, 36, c.before.width, c.before.height - 36}));
    }
}

TEST_F(LayoutTest, BringForwardFocusesAMinimizedWindowWithoutWaitingForTheWindowManager) {
    for (bool const late : {false, true}) {
        SCOPED_TRACE(late ? "the window manager answers late" : "the window manager answers at once");
        // With late answers the minimize itself is also held, so it is settled before the window
        // is brought forward.
        main().hold_state = late;
        (void)main().minimize();
        if (late) main().settle(FakeWindow::Answer::StateThenSize);
        main().focused = false;
        main().visible = false;
        take_bar_scripts();

        // visible and focused change at once; the unminimize waits for the window manager's
        // answer.
        bring_main_forward(*app);
        EXPECT_TRUE(main().visible);
        EXPECT_TRUE(main().focused);
        if (late) {
            EXPECT_TRUE(main().minimized) << "the answer is still out";
            main().settle(FakeWindow::Answer::StateThenSize);
        }
        EXPECT_FALSE(main().minimized);
        EXPECT_EQ(site().rect, (Rect{0, 36, main().inner.width, main().inner.height - 36}));
    }
}

// The window's history and reload shortcuts run the bar's own actions: the same scripts, the same
// reload, the same focus to the site.
TEST_F(LayoutTest, ShortcutsRunTheBarsActions) {
    // script is the one expected in the site, or nullptr for the reload row, which expects a
    // reload and no script.
    struct Case { Shortcut shortcut; char const* script; int reloads; };
    Case const cases[] = {
        {Shortcut::Back, "history.back()", 0},
        {Shortcut::Forward, "history.forward()", 0},
        {Shortcut::Reload, nullptr, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "reload");
        site().scripts.clear();
        int const reloads = site().reloads, focus = site().focus_requests;
        main().raise(WindowEvent::shortcut_pressed(c.shortcut));
        // Every shortcut gives the site focus, like the bar's own actions.
        EXPECT_EQ(site().scripts, c.script ? std::vector<std::string>{c.script} : std::vector<std::string>{});
        EXPECT_EQ(site().reloads, reloads + c.reloads);
        EXPECT_EQ(site().focus_requests, focus + 1);
    }
}

// KeyPress's fields after the key are ctrl, alt and shift, as the rows' comments show; a shortcut
// needs its key and exactly its modifier, and only mouse buttons 8 and 9 map.
TEST(ShortcutRule, TheNamedKeysWithExactlyTheirModifiersAndTheSideButtons) {
    using Key = KeyPress::Key;
    struct Case { KeyPress press; std::optional<Shortcut> shortcut; };
    auto alt = [](Key k) { return KeyPress{k, false, true, false, false}; };
    auto ctrl = [](Key k) { return KeyPress{k, true, false, false, false}; };
    Case const cases[] = {
        {alt(Key::Left), Shortcut::Back},
        {alt(Key::Right), Shortcut::Forward},
        {ctrl(Key::R), Shortcut::Reload},
        {KeyPress{Key::F5}, Shortcut::Reload},
        {KeyPress{Key::Left}, std::nullopt},                     // a plain arrow is the page's
        {KeyPress{Key::Left, true, true, false, false}, std::nullopt},   // Ctrl+Alt+Left
        {KeyPress{Key::Right, false, true, true, false}, std::nullopt},  // Alt+Shift+Right
        {KeyPress{Key::R, true, false, true, false}, std::nullopt},      // Ctrl+Shift+R
        {KeyPress{Key::R}, std::nullopt},
        {ctrl(Key::F5), std::nullopt},
        {alt(Key::Other), std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.press.key) << " ctrl " << c.press.ctrl << " alt "
                                        << c.press.alt << " shift " << c.press.shift);
        EXPECT_EQ(shortcut_for_key(c.press), c.shortcut);
    }
    EXPECT_EQ(shortcut_for_button(8), Shortcut::Back);
    EXPECT_EQ(shortcut_for_button(9), Shortcut::Forward);
    for (unsigned b : {1u, 2u, 3u, 10u}) EXPECT_EQ(shortcut_for_button(b), std::nullopt) << b;
}

// The engine processes of the two webviews ending or hanging, on a clock held still.
class EngineTest : public BridgeTest {
protected:
    // EngineWatch keeps a pointer to the fixture's clock, so retry spans are measured only by the
    // test's advances.
    void SetUp() override {
        BridgeTest::SetUp();
        app->state<EngineWatch>().clock = &clock;
    }
    void TearDown() override { BridgeTest::TearDown(); }

    // A song playing, as the site's page reports it, with the bar's and the log's lines taken.
    void play() {
        testing::internal::CaptureStderr();
        site().call("presence", {{"update", {{"state", "playing"}, {"title", "T"}, {"duration", 100.0}}}});
        testing::internal::GetCapturedStderr();
        take_bar_scripts();
        // An assert in a void helper ends only the helper; the test goes on after a failure here.
        ASSERT_TRUE(wanted());
    }
    // Reads the slot under its mutex, as the worker does.
    bool wanted() {
        PresenceShared& shared = *presence().shared;
        std::lock_guard lock(shared.slot_mutex);
        return shared.slot.wanted.has_value();
    }
    // The event raised, and the lines it logged.
    std::string raise(FakeWebview& webview, EngineEvent::Kind kind, std::string reason = {}) {
        testing::internal::CaptureStderr();
        webview.engine(kind, std::move(reason));
        return testing::internal::GetCapturedStderr();
    }
    std::string press(std::string const& action) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(bar().call("bar", {{"action", action}}), ok("null"));
        return testing::internal::GetCapturedStderr();
    }

    // The push for an emptied record, the same text a new page's start produces.
    static constexpr char k_cleared_now[] = R"(window.qx && qx.now({"artist":"","state":"","title":"","url":""}))";
    ManualClock clock{0, MonoTime{} + std::chrono::hours(1000)};
};

// An ended site process is handled as a page start: the song is cleared with one push, the page
// reloads once, and no failure page is shown.
TEST_F(EngineTest, TheSitesProcessEndedClearsTheSongAsAPageStartAndTheBarTakesNothingElse) {
    play();
    std::string const log = raise(site(), EngineEvent::Kind::Ended, "crashed");
    EXPECT_EQ(log, "[app] the site's web process ended (crashed); loading the page again\n");
    EXPECT_FALSE(wanted()) << "the worker clears the activity";
    EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{k_cleared_now});
    EXPECT_EQ(site().reloads, 1);
    EXPECT_TRUE(site().failure_pages.empty());
}

// Each end after the one before, the time between them: the page is loaded again, or, when the
// last load by itself was within the span, the failure page comes instead, and the user's reload
// starts over.
TEST_F(EngineTest, TheSiteComesBackOnceThenShowsTheFailurePageAndNeverLoops) {
    // Trace: the end at 0 s reloads; 3 s later, inside the span of that reload, the failure page
    // comes; 1 s after that it reloads; one full span later it reloads again; one second short of
    // the span after that the failure page comes.
    struct Step { std::chrono::seconds after; char const* reason; bool reloaded; };
    Step const steps[] = {
        {std::chrono::seconds(0), "crashed", true},
        {std::chrono::seconds(3), "exceeded its memory limit", false},  // soon after its reload
        {std::chrono::seconds(1), "crashed", true},                     // after the user's reload
        {ENGINE_RETRY_SPAN, "crashed", true},                           // the span has passed
        {ENGINE_RETRY_SPAN - std::chrono::seconds(1), "crashed", false},
    };
    // The failure pages expected so far, in order; each failure row adds one.
    std::vector<std::string> pages;
    for (auto const& step : steps) {
        SCOPED_TRACE(std::to_string(step.after.count()) + " s later, " + step.reason);
        clock.advance(step.after);
        int const reloads = site().reloads;
        std::string const log = raise(site(), EngineEvent::Kind::Ended, step.reason);
        EXPECT_EQ(site().reloads, reloads + (step.reloaded ? 1 : 0));
        if (!step.reloaded) pages.push_back(std::string("The page's web process ") + step.reason + ".");
        EXPECT_EQ(site().failure_pages, pages);
        // The two endings differ only in the line's tail.
        std::string const line = std::string("[app] the site's web process ended (") + step.reason + ")" +
                                 (step.reloaded ? "; loading the page again\n"
                                                : " again soon after its reload; showing the failure page\n");
        EXPECT_EQ(log, line);
    }
}

// The bar's process ending leaves the site and song alone; the bar reloads once, and a second end
// 2 s later, within the span, leaves it unloaded.
TEST_F(EngineTest, TheBarsProcessEndedReloadsTheBarOnceWithinTheSpan) {
    play();
    main().maximized = true;
    main().resize({1920, 1080});
    auto const before = bar().call("bar_state");
    EXPECT_EQ(raise(bar(), EngineEvent::Kind::Ended, "crashed"),
              "[app] the title bar's web process ended (crashed); loading it again\n");
    EXPECT_EQ(bar().reloads, 1);
    EXPECT_TRUE(wanted()) << "the song plays on";
    EXPECT_EQ(bar().call("bar_state"), before) << "the reloaded bar asks for its state, which is as it was";
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(raise(bar(), EngineEvent::Kind::Ended, "crashed"),
              "[app] the title bar's web process ended (crashed) again soon after its reload; leaving it\n");
    EXPECT_EQ(bar().reloads, 1);
    // A window close still ends the loop with status zero with the bar left down.
    main().user_close();  // the window manager's close
    backend->drain();
    EXPECT_EQ(app->exit_status(), 0);
}

// A hang clears the song once and is logged once; the bar's reload or home then ends the hung
// process and loads anew, reload by reloading and home by navigating to the root.
TEST_F(EngineTest, AHungSiteIsClearedOnceAndReloadOrHomeEndItAndLoadAnew) {
    struct Case { char const* action; int reloads; std::vector<std::string> navigations; };
    Case const cases[] = {
        {"reload", 1, {}},
        {"home", 0, {origin() + "/"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.action);
        play();
        EXPECT_EQ(raise(site(), EngineEvent::Kind::Unresponsive), "[app] the site's web process does not answer\n");
        EXPECT_FALSE(wanted());
        EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{k_cleared_now});
        EXPECT_EQ(raise(site(), EngineEvent::Kind::Unresponsive), "") << "told once";

        int const reloads = site().reloads, ended = site().engines_ended;
        site().navigations.clear();
        site().scripts.clear();
        EXPECT_EQ(press(c.action), "[app] ended the site's web process, which did not answer, to load the page anew\n");
        EXPECT_EQ(site().engines_ended, ended + 1);
        EXPECT_EQ(site().reloads, reloads + c.reloads);
        EXPECT_EQ(site().navigations, c.navigations);
        EXPECT_TRUE(site().scripts.empty()) << "no script for a page that cannot run it";
        EXPECT_TRUE(site().failure_pages.empty());
        // A page start ends the episode so the next case begins from an answering site.
        site().page_load(Kind::Started, url(origin() + "/"));
        take_bar_scripts();
    }
    // An end that the app asked for is no crash: one soon after it is met with a reload.
    clock.advance(std::chrono::seconds(1));
    // The ended process above was asked for by the app, so this end counts as a first one and
    // reloads.
    EXPECT_EQ(raise(site(), EngineEvent::Kind::Ended, "crashed"),
              "[app] the site's web process ended (crashed); loading the page again\n");
}

// After Responsive, reload is the ordinary one and also asks the engine for an answer, counted in
// engine_checks.
TEST_F(EngineTest, ReloadOnASiteThatAnswersIsTheOrdinaryOneAndAsksForAnAnswer) {
    raise(site(), EngineEvent::Kind::Unresponsive);
    raise(site(), EngineEvent::Kind::Responsive);
    int const reloads = site().reloads;
    main().raise(WindowEvent::shortcut_pressed(Shortcut::Reload));
    EXPECT_EQ(site().reloads, reloads + 1);
    EXPECT_EQ(site().engines_ended, 0);
    EXPECT_EQ(site().engine_checks, 1);
}

// A reload or home asked before the hang was found: the hang, found then, ends the process and
// does what was asked. A page that started meanwhile has done it.
TEST_F(EngineTest, AHangFoundAfterAReloadOrHomeStillLoadsThePageAnew) {
    // Trace: reload without a page start gives two reloads, the asked one and the one after the
    // end; home gives the root navigation and no reload; a page started in between means nothing
    // is ended and only the asked reload remains.
    struct Case { char const* action; bool page_started; int reloads; std::vector<std::string> navigations; };
    Case const cases[] = {
        {"reload", false, 2, {}},
        {"home", false, 0, {origin() + "/"}},
        {"reload", true, 1, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.page_started ? ", a page started" : ""));
        site().navigations.clear();
        int const reloads = site().reloads, ended = site().engines_ended, checks = site().engine_checks;
        press(c.action);
        EXPECT_EQ(site().engine_checks, checks + 1);
        if (c.page_started) site().page_load(Kind::Started, url(origin() + "/"));
        raise(site(), EngineEvent::Kind::Unresponsive);
        EXPECT_EQ(site().engines_ended, ended + (c.page_started ? 0 : 1));
        EXPECT_EQ(site().reloads, reloads + c.reloads);
        EXPECT_EQ(site().navigations, c.navigations);
        // Leaves the site answering for the next case.
        raise(site(), EngineEvent::Kind::Responsive);
    }
}

class NewWindowTest : public BridgeTest {};

// Every request is denied as a window; allowed URLs navigate the site in place, http, https and
// mailto go to the default handler, and the rest get nothing.
TEST_F(NewWindowTest, AllowedLoadsInPlaceOthersGoToTheDefaultHandlerNothingOpens) {
    struct Case { std::string url; bool in_place; bool launched; };
    Case const cases[] = {
        {origin() + "/song/3", true, false},
        {"https://discord.com/invite/x", true, false},
        {"https://example.com/", false, true},
        {"http://example.com/", false, true},
        {"mailto:hi@example.com", false, true},
        {"tel:+15551234", false, false},
        {"ftp://example.com/", false, false},
        {"file:///etc/passwd", false, false},
        {"corvane://signin", false, false},
        // A document of the requesting page's own making (or of another origin's, whose frame
        // may have asked) would replace the site page: nothing loads, nothing is handed over.
        {"data:text/html,<p>x", false, false},
        {"about:blank", false, false},
        {"blob:https://example.com/0b8c2f9e-6a57-4d8e-9b8f-5f6f0b0e0c1d", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        site().navigations.clear();
        launched.clear();
        apart();
        EXPECT_EQ(site().request_new_window(url(c.url)), NewWindowResponse::Deny);
        EXPECT_EQ(site().navigations.size(), c.in_place ? 1u : 0u);
        EXPECT_EQ(launched.size(), c.launched ? 1u : 0u);
    }
    // Zero distance means find_if reached the end: no backend call starting with "popup" was made.
    EXPECT_EQ(backend->calls.end() - std::find_if(backend->calls.begin(), backend->calls.end(),
                                                  [](auto const& c) { return c.starts_with("popup"); }),
              0);
}

// A page that asks for a hundred windows at once opens the browser once, and the log says so
// once; the next request opens again a second later, or at the next press. With one press's
// gesture the same: the engine lends it to everything the page does for about a second.
TEST_F(NewWindowTest, AFloodOfRequestsOpensTheBrowserOnceAndLogsOneLine) {
    for (Gesture gesture : {Gesture{}, Gesture{true, 4}}) {
        SCOPED_TRACE(gesture.user ? "with a gesture" : "without a gesture");
        apart();
        launched.clear();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(site().request_new_window(url("https://example.com/" + std::to_string(i)), {}, gesture),
                      NewWindowResponse::Deny);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[app] links opening too fast: dropped \"https://example.com/1\" and any more in this burst\n");
        EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/0"});
        if (gesture.user) {
            // A higher press count is a new press, which opens again at once.
            ++gesture.presses;
        } else {
            apart();
        }
        site().request_new_window(url("https://example.com/later"), {}, gesture);
        EXPECT_EQ(launched.back(), "https://example.com/later");
    }
}

// New windows and navigations share the limit; URLs that no handler gets do not count; the logged
// URL is bounded and escaped.
TEST_F(NewWindowTest, TheLimitCoversNavigationsCountsOnlyLaunchesAndLogsSafely) {
    apart();
    for (int i = 0; i < 5; ++i) site().request_new_window(url("tel:+1555000" + std::to_string(i)));
    site().request_new_window(url("ftp://example.com/"));
    EXPECT_FALSE(site().request_navigation(url("https://example.com/nav")));
    EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/nav"});
    testing::internal::CaptureStderr();
    site().request_new_window(url("mailto:\"x\\y" + std::string(300, 'a')));
    EXPECT_FALSE(site().request_navigation(url("https://example.com/nav2")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[app] links opening too fast: dropped \"mailto:\\\"x\\\\y" + std::string(188, 'a') +
                  "\u2026\" and any more in this burst\n");
    // nav2 is dropped as well, without a second line: one line per burst.
    EXPECT_EQ(launched.size(), 1u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

class ColdStartTest : public AppFixture {};

// A single valid sign-in argument at start has no pending sign-in to claim, so the first page is
// the failure page; any other argument shape loads the root.
TEST_F(ColdStartTest, FirstPageFromTheLinksGivenAtStart) {
    std::string const code(43, 'q');
    struct Case { std::vector<std::string> argv; std::string first_page; };
    std::vector<Case> const cases = {
        {{"/usr/bin/corvane"}, "/"},
        {{"/usr/bin/corvane", "corvane://signin?code=" + code}, "/login?signin_error=app_failed"},
        {{"/usr/bin/corvane", "CORVANE://signin?code=" + code}, "/login?signin_error=app_failed"},
        {{"/usr/bin/corvane", "corvane://other?code=" + code}, "/"},
        {{"/usr/bin/corvane", "corvane://signin?code=" + code.substr(1)}, "/"},
        {{"/usr/bin/corvane", "corvane://signin?code=" + code, "x"}, "/"},  // two arguments carry no link
        {{"/usr/bin/corvane", "https://example.com/"}, "/"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.argv.back());
        testing::internal::CaptureStderr();
        start({}, c.argv);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no [handoff] line on this path
        EXPECT_EQ(site().navigations, std::vector<std::string>{origin() + c.first_page});
        // A cold-start link never leaves a claim expected.
        EXPECT_FALSE(app->state<Handoff>().expected_claim);
    }
}

// The registration is setup's first step: before the window is made, so before it is shown.
TEST_F(ColdStartTest, TheSchemeIsRegisteredBeforeTheWindowIsShown) {
    // Holds the backend's call log as it was when the scheme was registered.
    std::optional<std::vector<std::string>> calls_then;
    start([&calls_then](FakeBackend& b) {
        // Replaces the registration check for this start with one that snapshots the calls made so
        // far and succeeds.
        set_scheme_handler_check([&calls_then, &b](std::string_view, std::string_view) -> Result<void> {
            calls_then = b.calls;
            return success();
        });
    });
    ASSERT_TRUE(calls_then) << "the scheme was registered";
    EXPECT_THAT(*calls_then, ::testing::Not(::testing::Contains("main.create"))) << "no window yet";
    EXPECT_THAT(*calls_then, ::testing::Not(::testing::Contains("main.show")));
    EXPECT_THAT(backend->calls, ::testing::Contains("main.show"));
}

TEST_F(ColdStartTest, TheSchemeIsRegisteredAtEveryStartAndAFailureIsOneLine) {
    start();
    // home is the fixture's folder; the entry must claim the corvane scheme and pass the URL as
    // its argument.
    std::string const text = test_support::slurp(home / "data/applications/io.corvane.desktop-handler.desktop");
    EXPECT_NE(text.find("x-scheme-handler/corvane"), std::string::npos);
    EXPECT_NE(text.find(" %u"), std::string::npos);

    // A data folder that is a file cannot take the entry: one line, and the window opens all the same.
    test_support::TempDir other;
    test_support::spit(other / "file", "x");
    // XDG_DATA_HOME points at a regular file, so the entry's folder cannot be made.
    test_support::ScopedEnv blocked{"XDG_DATA_HOME", other / "file"};
    testing::internal::CaptureStderr();
    start();
    std::string const err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[app] couldn't register corvane:// (")) << err;
    EXPECT_TRUE(err.ends_with(")\n")) << err;
    // Exactly one line, and the window is still shown.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(main().visible);
}

}  // namespace
}  // namespace corvane
