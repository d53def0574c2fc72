#include "shell/facilities/window_state.h"

#include <gtest/gtest.h>

#include "facilities/temp_home.h"

namespace corvane {
namespace {

// A window that records what the facility does to it. Any change may call `on_change`, the way a
// backend that raises its move and resize events synchronously would.
struct FakeWindow final : WindowStateTarget {
    PhysicalSize size{800, 600};
    PhysicalPosition position{100, 100};
    bool maximized = false;
    bool minimized = false;
    std::vector<Rect> screens = {{0, 0, 1920, 1080}};
    std::vector<std::string> calls;
    std::string failing;  // the name of a call that fails
    std::function<void(std::string const&)> on_change;

    template <class T>
    Result<T> answer(char const* name, T value) const {
        if (failing == name) return Error{std::string(name) + " failed"};
        return value;
    }
    Result<void> change(std::string const& call) {
        if (call.starts_with(failing) && !failing.empty()) return Error{failing + " failed"};
        calls.push_back(call);
        if (on_change) on_change(call);
        return success();
    }

    Result<PhysicalSize> inner_size() const override { return answer("inner_size", size); }
    Result<PhysicalPosition> outer_position() const override { return answer("outer_position", position); }
    Result<bool> is_maximized() const override { return answer("is_maximized", maximized); }
    Result<bool> is_minimized() const override { return answer("is_minimized", minimized); }
    Result<std::vector<Rect>> monitors() const override { return answer("monitors", screens); }
    Result<void> set_outer_position(PhysicalPosition p) override {
        position = p;
        return change("position " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    Result<void> set_inner_size(PhysicalSize s) override {
        size = s;
        return change("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    }
    Result<void> maximize() override {
        maximized = true;
        return change("maximize");
    }
};

WindowStateEntry entry(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, bool maximized = false,
                       std::int32_t prev_x = 0, std::int32_t prev_y = 0) {
    WindowStateEntry e;
    e.width = w;
    e.height = h;
    e.x = x;
    e.y = y;
    e.prev_x = prev_x;
    e.prev_y = prev_y;
    e.maximized = maximized;
    return e;
}

constexpr char const* main_only =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 1280,\n"
    "    \"height\": 820,\n"
    "    \"x\": -5,\n"
    "    \"y\": 40,\n"
    "    \"prev_x\": 7,\n"
    "    \"prev_y\": 8,\n"
    "    \"maximized\": true,\n"
    "    \"visible\": true,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": false\n"
    "  }\n"
    "}";

TEST(WindowStateFile, WrittenInMemberOrderTwoSpacesNoFinalNewline) {
    WindowStateCache const cache = {{"main", entry(1280, 820, -5, 40, true, 7, 8)}};
    EXPECT_EQ(write_window_state(cache), main_only);
    EXPECT_EQ(write_window_state({}), "{}");
}

TEST(WindowStateFile, ReadBackGivesWhatWasWritten) {
    WindowStateEntry odd = entry(4294967295u, 0, -2147483647 - 1, 2147483647, false, -1, 1);
    odd.visible = false;
    odd.decorated = false;
    odd.fullscreen = true;
    WindowStateCache const cache = {{"main", entry(1280, 820, -5, 40, true, 7, 8)}, {"settings", odd}};
    auto const back = read_window_state(write_window_state(cache));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, cache);
}

TEST(WindowStateFile, MalformedTextIsRefusedWhole) {
    std::string const good = R"("width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,)"
                             R"("visible":true,"decorated":true,"fullscreen":false)";
    auto with = [&](std::string const& main_body) { return R"({"other":{)" + good + R"(},"main":{)" + main_body + "}}"; };
    auto replaced = [&](std::string const& from, std::string const& to) {
        std::string body = good;
        body.replace(body.find(from), from.size(), to);
        return with(body);
    };
    ASSERT_TRUE(read_window_state(with(good)));
    struct Case {
        char const* title;
        std::string text;
    };
    Case const cases[] = {
        {"a missing member", replaced(R"(,"fullscreen":false)", "")},
        {"a member twice", with(good + R"(,"x":3)")},
        {"x 1.5", replaced(R"("x":3)", R"("x":1.5)")},
        {"x 3.0 is not an integer either", replaced(R"("x":3)", R"("x":3.0)")},
        {"x as text", replaced(R"("x":3)", R"("x":"3")")},
        {"x beyond 32 bits", replaced(R"("x":3)", R"("x":2147483648)")},
        {"width negative", replaced(R"("width":1)", R"("width":-1)")},
        {"width beyond 32 bits", replaced(R"("width":1)", R"("width":4294967296)")},
        {"maximized as a number", replaced(R"("maximized":false)", R"("maximized":0)")},
        {"visible null", replaced(R"("visible":true)", R"("visible":null)")},
        {"an entry that is not an object", R"({"main":[1,2]})"},
        {"not an object", "[]"},
        {"empty", ""},
        {"trailing text", with(good) + "x"},
        {"a comment", "/* c */" + with(good)},
        {"cut short", with(good).substr(0, 40)},
        {"invalid UTF-8 in a label", "{\"m\xff\":{" + good + "}}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_FALSE(read_window_state(c.text)) << c.text;
    }
}

TEST(WindowStateFile, UnknownMembersAreIgnoredEvenWithRepeatsInside) {
    auto const got = read_window_state(
        R"({"main":{"width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,)"
        R"("visible":true,"decorated":true,"fullscreen":false,"extra":{"a":1,"a":2},"more":[1.5],"more":0}})");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->at("main"), entry(1, 2, 3, 4, false, 5, 6));
}

TEST(MonitorCorners, LeftAndTopEdgesInsideRightAndBottomOutside) {
    std::vector<Rect> const screens = {{0, 0, 1920, 1080}, {-1280, 100, 1280, 1024}};
    struct Case {
        char const* title;
        WindowStateEntry e;
        bool on;
    };
    Case const cases[] = {
        {"wholly on the first", entry(800, 600, 100, 100), true},
        {"top-left corner exactly at the origin", entry(800, 600, 0, 0), true},
        {"only the bottom-right corner on", entry(800, 600, -799, -599), true},
        {"starting at the right edge", entry(800, 600, 1920, 0), false},
        {"starting at the bottom edge", entry(800, 600, 0, 1080), false},
        {"right edge just inside", entry(100, 100, 1819, 0), true},
        {"on the second, at negative x", entry(600, 400, -1000, 200), true},
        {"in the gap above the second", entry(200, 50, -1000, 0), false},
        {"far away", entry(800, 600, 10000, 10000), false},
        {"larger than both, corners off", entry(5000, 5000, -2000, -2000), false},
        {"no overflow at the extremes", entry(4294967295u, 4294967295u, 2147483647, 2147483647), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(entry_on_monitors(c.e, screens), c.on);
    }
    EXPECT_FALSE(entry_on_monitors(entry(800, 600, 0, 0), {}));
}

TEST(WindowStateRestore, AppliesPositionOnlyOnAMonitorThenSizeThenMaximized) {
    struct Case {
        char const* title;
        WindowStateEntry saved;
        std::vector<std::string> calls;
        WindowStateEntry after;  // the cache: the position is where the window was put
    };
    Case const cases[] = {
        {"on a monitor", entry(1000, 700, 50, 60), {"position 50,60", "size 1000x700"}, entry(1000, 700, 50, 60)},
        {"off every monitor: size only", entry(1000, 700, 3000, 60), {"size 1000x700"}, entry(1000, 700, 3000, 60)},
        {"maximized: the position it had before", entry(1000, 700, 0, 0, true, 300, 200),
         {"position 300,200", "size 1000x700", "maximize"}, entry(1000, 700, 300, 200, true, 300, 200)},
        {"maximized, off every monitor", entry(1000, 700, -9000, 0, true, 300, 200), {"size 1000x700", "maximize"},
         entry(1000, 700, -9000, 0, true, 300, 200)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        WindowState state({{"main", c.saved}});
        FakeWindow window;
        state.restore("main", window);
        EXPECT_EQ(window.calls, c.calls);
        EXPECT_EQ(state.cache().at("main"), c.after);
    }
}

TEST(WindowStateRestore, NoEntryOrADefaultOneRecordsTheWindowAsItIs) {
    for (auto const& cache : {WindowStateCache{}, WindowStateCache{{"main", WindowStateEntry{}}}}) {
        WindowState state(cache);
        FakeWindow window;
        window.maximized = true;
        state.restore("main", window);
        EXPECT_TRUE(window.calls.empty());
        WindowStateEntry expected = entry(800, 600, 100, 100, true);
        EXPECT_EQ(state.cache().at("main"), expected);
    }
}

TEST(WindowStateRestore, AFailingWindowCallEndsItEarlyButTheEntryStays) {
    struct Case {
        char const* failing;
        std::vector<std::string> calls;
    };
    Case const cases[] = {
        {"monitors", {}},
        {"position", {}},
        {"size", {"position 300,200"}},  // and no maximize after it
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.failing);
        WindowState state({{"main", entry(1000, 700, 50, 60, true, 300, 200)}});
        FakeWindow window;
        window.failing = c.failing;
        state.restore("main", window);
        EXPECT_EQ(window.calls, c.calls);
        EXPECT_TRUE(state.cache().contains("main"));
    }
    // Recording the current state stops at a failing query: the default record remains.
    WindowState state;
    FakeWindow window;
    window.failing = "outer_position";
    state.restore("main", window);
    EXPECT_EQ(state.cache().at("main"), WindowStateEntry{});
}

TEST(WindowStateHooks, EventsDuringARestoreLeaveTheCacheAlone) {
    WindowStateEntry const saved = entry(1000, 700, 50, 60);
    WindowState state({{"main", saved}});
    FakeWindow window;
    window.on_change = [&](std::string const&) {
        state.on_moved("main", window.position, window);
        state.on_resized("main", window.size, window);
    };
    state.restore("main", window);
    EXPECT_EQ(window.calls.size(), 2u);
    EXPECT_EQ(state.cache().at("main"), saved);
}

TEST(WindowStateHooks, MovesAndResizesUpdateTheEntryUnlessSkipped) {
    WindowState state({{"main", entry(1000, 700, 50, 60)}});
    FakeWindow window;

    state.on_moved("main", {70, 80}, window);
    EXPECT_EQ(state.cache().at("main"), entry(1000, 700, 70, 80, false, 50, 60));
    state.on_resized("main", {900, 650}, window);
    EXPECT_EQ(state.cache().at("main"), entry(900, 650, 70, 80, false, 50, 60));

    window.minimized = true;  // a minimized window's moves (to nowhere) and resizes are skipped
    state.on_moved("main", {-32000, -32000}, window);
    state.on_resized("main", {160, 28}, window);
    EXPECT_EQ(state.cache().at("main"), entry(900, 650, 70, 80, false, 50, 60));

    window.minimized = false;
    window.maximized = true;  // maximizing moves the window (kept, with the place before) and resizes it (skipped)
    state.on_moved("main", {0, 0}, window);
    state.on_resized("main", {1920, 1080}, window);
    EXPECT_EQ(state.cache().at("main"), entry(900, 650, 0, 0, false, 70, 80));

    // A query that fails counts as "not minimized" / "not maximized".
    window.maximized = false;
    window.failing = "is_minimized";
    state.on_moved("main", {5, 6}, window);
    window.failing = "is_maximized";
    state.on_resized("main", {640, 480}, window);
    EXPECT_EQ(state.cache().at("main"), entry(640, 480, 5, 6, false, 0, 0));

    // A window the facility never restored has no entry to update.
    state.on_moved("other", {1, 1}, window);
    EXPECT_FALSE(state.cache().contains("other"));
}

TEST(WindowStateHooks, CloseRequestRefreshesFromTheWindow) {
    struct Case {
        char const* title;
        bool maximized, minimized;
        PhysicalSize size;
        WindowStateEntry expected;
    };
    WindowStateEntry const before = entry(1000, 700, 50, 60, false, 1, 2);
    Case const cases[] = {
        {"normal: size and position taken", false, false, {800, 600}, entry(800, 600, 100, 100, false, 1, 2)},
        {"maximized: only the flag", true, false, {1920, 1080}, entry(1000, 700, 50, 60, true, 1, 2)},
        {"minimized: nothing but the flag", false, true, {0, 0}, before},
        {"zero size is not taken", false, false, {0, 600}, entry(1000, 700, 100, 100, false, 1, 2)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.title);
        WindowState state({{"main", before}});
        FakeWindow window;
        window.maximized = c.maximized;
        window.minimized = c.minimized;
        window.size = c.size;
        state.on_close_requested("main", window);
        EXPECT_EQ(state.cache().at("main"), c.expected);
    }
}

TEST(WindowStateSave, WritesTheCacheIntoAFreshFolderAndKeepsOtherLabels) {
    test_support::TempDir home;
    test_support::ScopedEnv config("XDG_CONFIG_HOME", home / "config");
    auto path = window_state_path("io.corvane.desktop");
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, home / "config/io.corvane.desktop/.window-state.json");
    EXPECT_TRUE(WindowState::load(*path).empty()) << "first run: no file";

    WindowStateEntry settings = entry(300, 200, 10, 10);
    settings.visible = false;
    WindowState first({{"settings", settings}});
    FakeWindow window;
    first.restore("main", window);
    first.on_moved("main", {120, 130}, window);
    first.on_resized("main", {1024, 768}, window);
    ASSERT_TRUE(first.save(*path).ok());
    std::string const text = test_support::slurp(*path);
    EXPECT_NE(text.back(), '\n');

    auto const loaded = WindowState::load(*path);
    EXPECT_EQ(loaded.at("main"), entry(1024, 768, 120, 130, false, 100, 100));
    EXPECT_EQ(loaded.at("settings"), settings);

    // Next run: it comes back where it was.
    WindowState second(loaded);
    FakeWindow next;
    second.restore("main", next);
    EXPECT_EQ(next.calls, (std::vector<std::string>{"position 120,130", "size 1024x768"}));
}

TEST(WindowStateSave, RefreshesOnlyTheWindowsItIsGiven) {
    test_support::TempDir home;
    WindowState state({{"main", entry(1000, 700, 50, 60)}, {"solo", entry(300, 200, 10, 10)}});
    FakeWindow solo;
    ASSERT_TRUE(state.save(home / "s.json", [&](std::string_view label) -> WindowStateTarget const* {
                         return label == "solo" ? &solo : nullptr;
                     }).ok());
    auto const loaded = WindowState::load(home / "s.json");
    EXPECT_EQ(loaded.at("main"), entry(1000, 700, 50, 60));
    EXPECT_EQ(loaded.at("solo"), entry(800, 600, 100, 100));
}

// A window call that meets a lost display runs the exit path from inside the call (the X I/O
// error handler never returns): the save there must find the cache free, with what was known
// before the call, whichever hook was asking.
TEST(WindowStateSave, AnExitInsideAWindowCallSavesWhatWasKnown) {
    struct ExitingWindow final : WindowStateTarget {
        std::function<void()> exit_path;
        FakeWindow inner;
        Result<PhysicalSize> inner_size() const override { return inner.inner_size(); }
        Result<PhysicalPosition> outer_position() const override {
            exit_path();
            return Error{"the display is gone"};
        }
        Result<bool> is_maximized() const override { return inner.is_maximized(); }
        Result<bool> is_minimized() const override { return inner.is_minimized(); }
        Result<std::vector<Rect>> monitors() const override { return inner.monitors(); }
        Result<void> set_outer_position(PhysicalPosition p) override {
            exit_path();
            return inner.set_outer_position(p);
        }
        Result<void> set_inner_size(PhysicalSize s) override { return inner.set_inner_size(s); }
        Result<void> maximize() override { return inner.maximize(); }
    };
    struct Case {
        char const* name;
        std::function<void(WindowState&, ExitingWindow&)> hook;
    };
    Case const cases[] = {
        {"close request", [](WindowState& s, ExitingWindow& w) { s.on_close_requested("main", w); }},
        {"restore", [](WindowState& s, ExitingWindow& w) { s.restore("main", w); }},
        {"save with refresh",
         [](WindowState& s, ExitingWindow& w) {
             (void)s.save("/nonexistent/unused", [&](std::string_view) -> WindowStateTarget const* { return &w; });
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir home;
        WindowState state({{"main", entry(900, 640, 200, 150)}});
        ExitingWindow window;
        bool saved = false;
        window.exit_path = [&] {
            if (saved) return;
            saved = true;
            EXPECT_TRUE(state.save(home / "s.json").ok());
        };
        c.hook(state, window);
        ASSERT_TRUE(saved);
        EXPECT_EQ(WindowState::load(home / "s.json").at("main"), entry(900, 640, 200, 150));
        // The place is kept: the window could not tell its own.
        EXPECT_EQ(state.cache().at("main").x, 200);
        EXPECT_EQ(state.cache().at("main").y, 150);
    }
}

// When the exit is overdue, the thread that ends the process writes what is known, and gives up
// at once rather than wait for a loop that holds the cache.
TEST(WindowStateSave, TheOverdueWriteTakesTheCacheAsItStands) {
    test_support::TempDir home;
    WindowState state({{"main", entry(900, 640, 200, 150)}});
    FakeWindow window;
    state.on_moved("main", {300, 250}, window);
    ASSERT_TRUE(state.write_known(home / "s.json").ok());
    EXPECT_EQ(WindowState::load(home / "s.json").at("main"), entry(900, 640, 300, 250, false, 200, 150));
}

TEST(WindowStateSave, UnusableFilesLoadAsEmptyAndAFailedSaveIsAnError) {
    test_support::TempDir home;
    test_support::spit(home / "bad.json", R"({"main":{"width":1}})");
    EXPECT_TRUE(WindowState::load(home / "bad.json").empty());
    EXPECT_TRUE(WindowState::load(home.path()).empty()) << "a folder";
    EXPECT_TRUE(test_support::reads_fifo_without_waiting(home / "fifo.json", [&] {
        EXPECT_TRUE(WindowState::load(home / "fifo.json").empty());
    })) << "a FIFO is not waited on";
    test_support::spit(home / "blocker", "");
    WindowState state({{"main", entry(1, 1, 1, 1)}});
    EXPECT_FALSE(state.save(home / "blocker/dir/.window-state.json").ok());
}

TEST(WindowStateSave, AFileLinkedToAFifoOrADeviceIsLeftAloneAndTheSaveFails) {
    using test_support::SpecialNode;
    for (auto kind : {SpecialNode::Fifo, SpecialNode::DeviceLike}) {
        SCOPED_TRACE(kind == SpecialNode::Fifo ? "FIFO" : "device");
        test_support::TempDir home;
        std::string const node = home / "node";
        test_support::make_special_node(node, kind);
        std::string const identity = test_support::node_identity(node);
        ASSERT_EQ(::symlink(node.c_str(), (home / ".window-state.json").c_str()), 0);
        WindowState state({{"main", entry(1, 1, 1, 1)}});
        EXPECT_FALSE(state.save(home / ".window-state.json").ok());
        EXPECT_EQ(test_support::node_identity(node), identity);
    }
}

}  // namespace
}  // namespace corvane
