#pragma once
// The application assembled on the fake backend: real handlers, real context, no worker thread,
// a recording launcher and captured standard error.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "facilities/temp_home.h"
#include "main/assembled_app.h"
#include "main/launch_limit.h"
#include "main/link_policy.h"
#include "platform/clock/clock.h"
#include "platform/launch/launcher.h"
#include "platform/os/url_scheme.h"
#include "presence/site.h"

namespace corvane {

inline void PrintTo(ReplyOutcome const& r, std::ostream* os) { *os << (r.ok ? "ok " : "err ") << r.json; }

class AppFixture : public testing::Test {
protected:
    FakeBackend* backend = nullptr;
    std::unique_ptr<App> app;
    std::vector<std::string> launched;  // URLs handed to the default handler
    // The clock of the launch limits, held still: requests at one moment launch once at most.
    ManualClock launch_clock{0, MonoTime{} + std::chrono::hours(1000)};
    // Moves the launch limits' clock past their window, so that the next request may launch.
    void apart() { launch_clock.advance(LAUNCH_WINDOW); }

    // A private home: the URL-scheme registration writes there.
    test_support::TempDir home;
    test_support::ScopedEnv data_home{"XDG_DATA_HOME", home / "data"};
    test_support::ScopedEnv config_home{"XDG_CONFIG_HOME", home / "config"};

    // Builds the application for the command line `argv`; `before_start` may script failures
    // before setup runs.
    void start(std::function<void(FakeBackend&)> before_start = {},
               std::vector<std::string> argv = {"/usr/bin/corvane"}) {
        set_launcher([this](std::string const& url) -> Result<void> {
            launched.push_back(url);
            return success();
        });
        // GLib would keep the folders of the first start it saw: the written default is taken as read.
        set_scheme_handler_check([](std::string_view, std::string_view) -> Result<void> { return success(); });
        auto assembled = test_support::start_assembled_app(std::move(argv), before_start);
        ASSERT_TRUE(assembled) << assembled.error().text;
        backend = assembled->backend;
        app = std::move(assembled->app);
        if (auto* limits = app->try_state<ExternalLaunches>()) limits->clock = &launch_clock;
        // The engine starts the first navigation that setup asked for; it passes the gate.
        if (auto* s = backend->webview("site"); s && !s->navigations.empty()) {
            s->request_navigation(url(s->navigations.back()));
        }
    }

    void TearDown() override {
        set_launcher({});
        set_scheme_handler_check({});
    }

    FakeWindow& main() { return *backend->window("main"); }
    FakeWebview& bar() { return *backend->webview("bar"); }
    FakeWebview& site() { return *backend->webview("site"); }
    Chrome chrome() {
        auto& s = app->state<ChromeState>();
        std::lock_guard lock(s.mutex);
        return s.chrome;
    }
    Presence& presence() { return app->state<Presence>(); }

    static Url url(std::string const& text) {
        auto u = Url::parse(text);
        EXPECT_TRUE(u) << text;
        return *u;
    }
    static std::string origin() { return std::string(site_origin()); }

    // The scripts handed to "bar" since the last call.
    std::vector<std::string> take_bar_scripts() {
        auto& s = bar().scripts;
        std::vector<std::string> out(s.begin() + static_cast<std::ptrdiff_t>(m_bar_seen), s.end());
        m_bar_seen = s.size();
        return out;
    }

private:
    std::size_t m_bar_seen = 0;
};

}  // namespace corvane
