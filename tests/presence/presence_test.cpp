#include "presence/presence.h"

#include <gtest/gtest.h>

#include <thread>

#include "presence/site.h"
#include "shell/app.h"
#include "shell/fake/fake_shell.h"

namespace corvane {
namespace {

constexpr std::int64_t worked_now = 1'700'000'100'500;

// A thread parked in a wait on `wake`, so that a test can see whether it was woken.
class WakeProbe {
public:
    explicit WakeProbe(PresenceShared& shared) : m_shared(shared) {
        std::unique_lock lock(m_shared.slot_mutex);
        m_thread = std::thread([this] {
            std::unique_lock inner(m_shared.slot_mutex);
            m_waiting = true;
            m_parked.notify_one();
            // Spurious wake-ups aside, only a notification ends this wait.
            m_shared.wake.wait(inner);
            m_woken = true;
        });
        m_parked.wait(lock, [this] { return m_waiting; });
        // The slot lock is released only inside wake.wait: from here on the probe is waiting.
    }
    ~WakeProbe() {
        if (m_thread.joinable()) {
            m_shared.wake.notify_all();
            m_thread.join();
        }
    }
    WakeProbe(WakeProbe const&) = delete;
    WakeProbe& operator=(WakeProbe const&) = delete;

    // Waits for the probe to end after a notification that the test expects to have happened.
    bool woken() {
        m_thread.join();
        return m_woken;
    }

private:
    PresenceShared& m_shared;
    std::condition_variable m_parked;
    bool m_waiting = false;
    bool m_woken = false;
    std::thread m_thread;
};

class UpdatePresence : public testing::Test {
protected:
    ManualClock clock{worked_now};
    std::shared_ptr<PresenceShared> shared = std::make_shared<PresenceShared>();
    Presence presence{shared, clock};

    std::optional<WantedActivity> wanted() {
        std::lock_guard lock(shared->slot_mutex);
        return shared->slot.wanted;
    }

    static Update song(std::string state = "playing") {
        return Update{.state = std::move(state), .title = "Night Drive", .artist = "Mira", .album = "",
                      .artwork = "", .position = 42.7, .duration = 200, .url = std::string(site_origin()) + "/song/9"};
    }
};

TEST_F(UpdatePresence, StoresTheActivityAndReturnsTheSummaryOnlyWhenChanged) {
    auto first = update_presence(presence, song());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, (NowPlaying{"playing", "Night Drive", "Mira", std::string(site_origin()) + "/song/9"}));
    ASSERT_TRUE(wanted().has_value());
    EXPECT_EQ(wanted()->start, 1'700'000'057'000);

    // Same second: nothing changes anywhere.
    clock.set_wall_ms(worked_now + 100);
    EXPECT_FALSE(update_presence(presence, song()).has_value());
    EXPECT_EQ(wanted()->start, 1'700'000'057'000);

    // The next whole second moves the activity but not the summary.
    clock.set_wall_ms(worked_now + 300);
    EXPECT_FALSE(update_presence(presence, song()).has_value());
    EXPECT_EQ(wanted()->start, 1'700'000'058'000);
    EXPECT_EQ(presence.now_playing.state, "playing");
}

TEST_F(UpdatePresence, AChangeWakesTheWorker) {
    WakeProbe probe(*shared);
    (void)update_presence(presence, song());
    EXPECT_TRUE(probe.woken());
}

TEST_F(UpdatePresence, PauseClearsTheActivityButKeepsTheSummary) {
    (void)update_presence(presence, song());
    {
        WakeProbe probe(*shared);
        auto paused = update_presence(presence, song("paused"));
        EXPECT_TRUE(probe.woken());
        ASSERT_TRUE(paused.has_value());
        EXPECT_EQ(*paused, (NowPlaying{"paused", "Night Drive", "Mira", std::string(site_origin()) + "/song/9"}));
    }
    EXPECT_FALSE(wanted().has_value());
}

TEST_F(UpdatePresence, OtherStatesShowNothing) {
    for (auto state : {"none", "", "Playing", "stopped"}) {
        SCOPED_TRACE(state);
        (void)update_presence(presence, song());
        auto summary = update_presence(presence, song(state));
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(*summary, NowPlaying{});
        EXPECT_FALSE(wanted().has_value());
    }
}

TEST_F(UpdatePresence, TheLengthBecomingKnownIsAChange) {
    Update u = song();
    u.duration = 0;
    (void)update_presence(presence, u);
    EXPECT_FALSE(wanted()->end.has_value());

    WakeProbe probe(*shared);
    u.duration = 200;
    EXPECT_FALSE(update_presence(presence, u).has_value());  // the summary has no times
    EXPECT_TRUE(probe.woken());
    EXPECT_EQ(wanted()->end, 1'700'000'257'000);
}

TEST_F(UpdatePresence, AnUpdateAfterStopStillReplacesTheActivity) {
    on_exit_requested(presence);
    (void)update_presence(presence, song());
    EXPECT_TRUE(wanted().has_value());
    EXPECT_TRUE(shared->slot.stop);
}

TEST_F(UpdatePresence, TheExitRequestStopsAndWakesTheWorker) {
    WakeProbe probe(*shared);
    on_exit_requested(presence);
    EXPECT_TRUE(probe.woken());
    EXPECT_TRUE(shared->slot.stop);
}

TEST(OnRunEvent, OnlyTheExitEventStopsTheWorker) {
    auto shared = std::make_shared<PresenceShared>();
    AppBuilder builder(std::make_unique<FakeBackend>());
    builder.manage(std::make_unique<Presence>(shared));
    AppContext context;
    context.config.product_name = "Test";
    context.config.identifier = "io.corvane.test";
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built.ok()) << built.error().text;
    App& app = *built.value();

    std::vector<RunEvent::Kind> seen;
    std::vector<bool> stop_after;
    app.start([&](App& a, RunEvent const& event) {
        on_run_event(a, event);
        seen.push_back(event.kind);
        stop_after.push_back(shared->slot.stop);
    });
    app.exit(0);

    EXPECT_EQ(seen, (std::vector{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested, RunEvent::Kind::Exit}));
    EXPECT_EQ(stop_after, (std::vector{false, false, true}));
}

}  // namespace
}  // namespace corvane
