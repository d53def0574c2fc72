// The whole start-up on the fake backend, in a child process each time: the exit statuses and
// reports of start-up, and the state written on the way out.

#include "main/app_main.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "facilities/temp_home.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/single_instance.h"
#include "shell/fake/fake_shell.h"

namespace corvane {
namespace {

class AppMainDeathTest : public testing::Test {
protected:
    test_support::TempDir home;
    test_support::ScopedEnv runtime{"XDG_RUNTIME_DIR", home.path()};
    test_support::ScopedEnv config{"XDG_CONFIG_HOME", home / "config"};
    test_support::ScopedEnv data{"XDG_DATA_HOME", home / "data"};
    std::vector<std::string> const argv{"/usr/bin/corvane"};

    // Forked, not re-run: the child writes into this fixture's folder. It starts the worker thread
    // itself, after the fork.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(AppMainDeathTest, ABuildFailureEndsWith101AndTheReport) {
    EXPECT_EXIT(
        {
            auto backend = std::make_unique<FakeBackend>();
            backend->init_error = Error{"no display"};
            app_main(std::move(backend), argv);
        },
        testing::ExitedWithCode(101), "thread 'main' panicked at .*\nCorvane couldn't start: no display");
}

TEST_F(AppMainDeathTest, ClosingTheWindowEndsWithZeroAfterTheWindowStateIsWritten) {
    EXPECT_EXIT(
        {
            auto backend = std::make_unique<FakeBackend>();
            backend->loop_body = [](FakeBackend& b) {
                b.window("main")->move_to({40, 30});
                b.window("main")->user_close();
                b.drain();
            };
            app_main(std::move(backend), argv);
        },
        testing::ExitedWithCode(0), "");
    auto const text = test_support::slurp(home / "config/io.corvane.desktop/.window-state.json");
    EXPECT_NE(text.find("\"main\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"x\": 40"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(home / "data/applications/io.corvane.desktop-handler.desktop"));
}

TEST_F(AppMainDeathTest, ARuntimeFolderOthersCanReachDoesNotStopTheStart) {
    test_support::ScopedEnv cache{"XDG_CACHE_HOME", home / "cache"};
    std::filesystem::permissions(home.path(), std::filesystem::perms::others_read, std::filesystem::perm_options::add);
    EXPECT_EXIT(
        {
            auto backend = std::make_unique<FakeBackend>();
            backend->loop_body = [](FakeBackend& b) {
                if (!b.window("main") || !b.window("main")->visible) std::_Exit(7);
                b.window("main")->user_close();
                b.drain();
            };
            app_main(std::move(backend), argv);
        },
        testing::ExitedWithCode(0),
        "\\[app\\] XDG_RUNTIME_DIR is not a private folder \\(" + home.path() +
            " is open to other users \\(mode 0704\\)\\); keeping the single-instance lock in " + home.path() +
            "/cache/corvane-runtime-[^\n]*\n");
}

// The loop of a running copy while a second start with a link hands over to it: what the link's
// listeners saw of the window being brought forward, written to stderr.
void serve_a_second_start_with_a_link(FakeBackend& b) {
    std::vector<std::string> seen;
    std::size_t const before = b.calls.size();
    auto const forward_calls = [&] {
        return std::count_if(b.calls.begin() + static_cast<std::ptrdiff_t>(before), b.calls.end(),
                             [](std::string const& c) { return c == "main.unminimize"; });
    };
    b.app().listen(std::string(deep_link_event), [&](Event const& event) {
        seen.push_back("link " + event.payload + " after " + std::to_string(forward_calls()) + " forward");
    });
    pid_t const second = ::fork();
    if (second == 0) {
        SingleInstanceOptions options;
        options.identifier = "io.corvane.desktop";
        options.argv = {"/usr/bin/corvane", "corvane://elsewhere/"};
        auto start = start_single_instance(std::move(options));
        ::_exit(start && !start->is_first() && start->outcome == HandOverOutcome::Delivered ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(second, &status, WNOHANG) == 0) {
        for (auto const& [fd, on_readable] : b.watches) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) on_readable();
        }
    }
    for (auto const& [fd, on_readable] : b.watches) on_readable();
    seen.push_back("then " + std::to_string(forward_calls()) + " forward; second start " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    for (auto const& line : seen) std::fprintf(stderr, "%s\n", line.c_str());
    b.window("main")->user_close();
    b.drain();
}

// A second start with a link, handed over to the running copy: the URL-scheme facility hands the
// link on (its event reaches the listeners) before the window is brought forward.
TEST_F(AppMainDeathTest, ALinkOfASecondStartReachesItsHandlerBeforeTheWindowComesForward) {
    EXPECT_EXIT(
        {
            auto backend = std::make_unique<FakeBackend>();
            backend->loop_body = serve_a_second_start_with_a_link;
            app_main(std::move(backend), argv);
        },
        testing::ExitedWithCode(0), "link \\[\"corvane://elsewhere/\"\\] after 0 forward\nthen 1 forward; second start 0\n");
}

TEST_F(AppMainDeathTest, ASecondStartHandsOverWithoutADisplayAndEndsWithZero) {
    std::vector<std::vector<std::string>> received;
    SingleInstanceOptions options;
    options.identifier = "io.corvane.desktop";
    options.callback = [&](std::vector<std::string> const& args, std::string const&) { received.push_back(args); };
    auto start = start_single_instance(std::move(options));
    ASSERT_TRUE(start.ok() && start->is_first());

    std::vector<std::string> const second{"/usr/bin/corvane", "corvane://signin?code=abc"};
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A backend that can reach no display: the hand-over must not need it.
        auto backend = std::make_unique<FakeBackend>();
        backend->init_error = Error{"no display"};
        app_main(std::move(backend), second);
        ::_exit(3);  // app_main never returns
    }
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        pollfd p{start->first->watch_fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
        start->first->dispatch();
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(received, std::vector<std::vector<std::string>>{second});
}

}  // namespace
}  // namespace corvane
