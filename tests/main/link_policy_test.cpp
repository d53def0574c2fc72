#include "main/link_policy.h"

#include <gtest/gtest.h>

#include "main/launch_limit.h"
#include "shell/webview.h"
#include "site/allow_list.h"
#include "site/identity.h"

namespace corvane {
namespace {

TEST(IsAllowedUrl, AllowListOnNormalizedUrls) {
    LinkPolicyHosts const hosts{"corvane.app", "discord.com"};
    struct Case { char const* url; bool allowed; };
    Case const cases[] = {
        {"about:blank", true},
        {"data:text/html,<p>x</p>", true},
        {"blob:https://corvane.app/0b4c1b0e-2f8a-4c8e-9d7a-5e4b2f1c3d6a", true},
        {"https://corvane.app/", true},
        {"https://corvane.app:8443/a/b?q=1#f", true},          // port, path, query, fragment ignored
        {"https://user:pw@corvane.app/", true},
        {"https://CORVANE.APP/Song", true},                     // the parser lowers the host
        {"https://www.corvane.app/", true},
        {"https://a.b.corvane.app/", true},                     // subdomain at any depth
        {"https://discord.com/oauth2/authorize", true},
        {"https://canary.discord.com/", true},
        {"https://evilcorvane.app/", false},                    // shares only the ending
        {"https://corvane.app.evil.com/", false},
        {"https://corvane.app./", false},                       // the trailing dot is kept
        {"https://.corvane.app/", true},                        // an empty label still ends in ".corvane.app"
        {"http://corvane.app/", false},
        {"http://discord.com/", false},
        {"https://127.0.0.1/", false},
        {"https://[::1]/", false},
        {"wss://corvane.app/", false},
        {"file:///etc/passwd", false},
        {"mailto:hi@corvane.app", false},
        {"tel:+15551234", false},
        {"ftp://corvane.app/", false},
        {"corvane://signin?code=x", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(is_allowed_url(*url, hosts), c.allowed);
    }
}

// The URLs that the gate decides before their request, in any frame: the site host's sign-in and
// claim paths (as the request carries them) and every URL that is not https.
TEST(DecidedInEveryFrame, TheSignInAndClaimPathsAndEverySchemeButHttps) {
    std::string const site(site_origin());
    struct Case { std::string url; bool every_frame; };
    Case const cases[] = {
        {site + "/api/auth/discord/login", true},
        {site + "/api/auth/discord/login?next=%2Fx#f", true},
        {site + "/api/auth/app/claim?code=a&v=b", true},
        {site + "/api/auth/discord/login/", false},
        {site + "/API/auth/app/claim", false},
        {site + "/", false},
        {"https://www." + std::string(site_host()) + "/api/auth/discord/login", false},
        {"https://example.com/api/auth/app/claim", false},
        {"https://example.com/", false},
        {site + "/api/auth/discord/%6Cogin", true},
        {site + "/api/auth/app/%63laim?code=C&v=V", true},
        {"http://" + std::string(site_host()) + "/api/auth/discord/login", true},
        {"http://" + std::string(site_host()) + "/", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", true},
        {"about:blank", true},
        {"data:text/html,x", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(is_decided_in_every_frame(*url), c.every_frame);
    }
}

// Requests of the site at the times given (milliseconds on a held clock): with the engine's
// gesture once per press, without one once a second after any launch; the first request dropped
// after each launch is the one logged.
TEST(AdmitLaunch, OncePerPressAndOnceASecondWithoutAGesture) {
    using V = LaunchVerdict;
    constexpr Gesture N{};
    auto const press = [](std::uint64_t n) { return Gesture{true, n}; };
    struct Step { int at_ms; Gesture gesture; V verdict; };
    Step const steps[] = {
        {0, N, V::Launch},              // the first request
        {0, N, V::FirstDrop},           // the same moment
        {500, N, V::Drop},              // logged once per burst
        {999, N, V::Drop},
        {1000, N, V::Launch},           // a second after the last launch
        {1000, press(1), V::Launch},    // a press is not held back by a launch without one
        {1000, press(1), V::FirstDrop}, // the same press again (a loop of window.open in its handler)
        {1800, press(1), V::Drop},      // a timer the press's handler set: the engine lends it the gesture
        {1900, press(2), V::Launch},    // the next click, however soon
        {2000, press(3), V::Launch},
        {2500, N, V::FirstDrop},        // within a second of the last launch, with a gesture or not
        {3000, N, V::Launch},
        {3000, press(3), V::FirstDrop}, // an old press's gesture is not a new one
        {9000, press(0), V::Launch},    // a count is only compared, whatever its value
    };
    LaunchHistory history;
    MonoTime const start = MonoTime{} + std::chrono::hours(1000);
    for (auto const& step : steps) {
        SCOPED_TRACE(testing::Message() << step.at_ms << " ms, gesture " << step.gesture.user << " press "
                                        << step.gesture.presses);
        EXPECT_EQ(admit_launch(history, step.gesture, start + std::chrono::milliseconds(step.at_ms)), step.verdict);
    }
}

// A page's timer opening a link every 1.1 s without a gesture: five launches in any minute, the
// sixth once the first of them is a minute old; the user's presses are not counted against it.
TEST(AdmitLaunch, AtMostFiveAMinuteWithoutAGesture) {
    LaunchHistory history;
    MonoTime const start = MonoTime{} + std::chrono::hours(1000);
    std::vector<int> launched_at;
    for (int at = 0; at <= 130'000; at += 1100) {
        auto const verdict = admit_launch(history, Gesture{}, start + std::chrono::milliseconds(at));
        if (verdict == LaunchVerdict::Launch) launched_at.push_back(at);
    }
    EXPECT_EQ(launched_at, (std::vector<int>{0, 1100, 2200, 3300, 4400, 60500, 61600, 62700, 63800, 64900, 121000,
                                             122100, 123200, 124300, 125400}));
    EXPECT_EQ(admit_launch(history, Gesture{true, 1}, start + std::chrono::milliseconds(131'000)),
              LaunchVerdict::Launch);
    EXPECT_EQ(admit_launch(history, Gesture{true, 2}, start + std::chrono::milliseconds(131'000)),
              LaunchVerdict::Launch);
}

TEST(AdmitLaunch, AHundredRequestsAtOneMomentLaunchOnce) {
    for (Gesture gesture : {Gesture{}, Gesture{true, 7}}) {
        LaunchHistory history;
        MonoTime const now = MonoTime{} + std::chrono::hours(1);
        std::vector<LaunchVerdict> verdicts;
        for (int i = 0; i < 100; ++i) verdicts.push_back(admit_launch(history, gesture, now));
        std::vector<LaunchVerdict> expected(100, LaunchVerdict::Drop);
        expected[0] = LaunchVerdict::Launch;
        expected[1] = LaunchVerdict::FirstDrop;
        EXPECT_EQ(verdicts, expected);
    }
}

}  // namespace
}  // namespace corvane
