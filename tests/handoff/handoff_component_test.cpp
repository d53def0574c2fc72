// The sign-in handoff driven on the fake shell: the navigation gate of "site", the return through
// the URL-scheme event and the one-time claim.

#include "main/app_fixture.h"
#include "main/setup.h"

namespace corvane {
namespace {

class HandoffFlowTest : public AppFixture {
protected:
    void SetUp() override {
        start();
        take_bar_scripts();
    }
    // The site asks to go to its Discord sign-in; returns the verifier now pending.
    std::string sign_in_from_site(std::string const& query = "") {
        EXPECT_FALSE(site().request_navigation(url(origin() + "/api/auth/discord/login" + query)));
        return app->state<Handoff>().pending->verifier;
    }
    void link_event(std::string payload) { app->emit_text("deep-link://new-url", std::move(payload)); }
    static std::string link(std::string const& code) { return "corvane://signin?code=" + code; }
    std::string const code = std::string(43, 'k');
};

TEST_F(HandoffFlowTest, SignInOpensTheBrowserWithTheChallengeAndShowsTheNotice) {
    testing::internal::CaptureStderr();
    std::string const verifier = sign_in_from_site("?next=%2Fx%20y&other=1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[handoff] Discord sign-in opened in the browser\n");
    EXPECT_EQ(launched, std::vector<std::string>{origin() + "/api/auth/discord/login?next=%2Fx+y&app=" +
                                                 code_challenge(verifier)});
    EXPECT_EQ(take_bar_scripts(), std::vector<std::string>{R"(window.qx && qx.notice("Sign-in continues in your browser"))"});
}

TEST_F(HandoffFlowTest, TheGateAppliesTheLinkPolicyToEverythingElse) {
    struct Case { std::string url; bool loads; bool launched; };
    Case const cases[] = {
        {origin() + "/", true, false},
        {origin() + "/api/auth/discord/login/", true, false},   // not the sign-in path: the policy decides
        {origin() + "/API/auth/discord/login", true, false},
        {"https://discord.com/login", true, false},
        {"http://localhost/api/auth/discord/login", false, true},
        {"https://example.com/", false, true},
        {"about:blank", true, false},
        {"tel:+15551234", false, false},
    };
    testing::internal::CaptureStderr();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        launched.clear();
        apart();
        EXPECT_EQ(site().request_navigation(url(c.url)), c.loads);
        EXPECT_EQ(launched.size(), c.launched ? 1u : 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(app->state<Handoff>().pending);
}

// Ten frames at the sign-in path at once: one browser, one log line, one notice, one pending
// sign-in, and its return claims and signs in.
TEST_F(HandoffFlowTest, TenInterceptionsAtOnceOpenOneBrowserAndTheReturnStillClaims) {
    testing::internal::CaptureStderr();
    std::string const verifier = sign_in_from_site();
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(sign_in_from_site("?next=%2Fframe" + std::to_string(i)), verifier);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[handoff] Discord sign-in opened in the browser\n");
    EXPECT_EQ(launched, std::vector<std::string>{origin() + "/api/auth/discord/login?next=%2F&app=" +
                                                 code_challenge(verifier)});
    EXPECT_EQ(take_bar_scripts().size(), 1u);

    site().navigations.clear();
    link_event("[\"" + link(code) + "\"]");
    std::string const claim = origin() + "/api/auth/app/claim?code=" + code + "&v=" + verifier;
    EXPECT_EQ(site().navigations, std::vector<std::string>{claim});
    EXPECT_TRUE(site().request_navigation(url(claim)));
}

TEST_F(HandoffFlowTest, TheReturningLinkClaimsOnceThenTheFailurePage) {
    std::string const verifier = sign_in_from_site();
    std::string const claim = origin() + "/api/auth/app/claim?code=" + code + "&v=" + verifier;
    site().navigations.clear();
    main().minimized = true;
    int const focus = site().focus_requests;

    testing::internal::CaptureStderr();
    link_event(json_string(link(code)).insert(0, "[") + "]");
    EXPECT_EQ(site().navigations, std::vector<std::string>{claim});
    EXPECT_EQ(site().focus_requests, focus + 1);
    EXPECT_FALSE(main().minimized);

    // The claim passes the gate once; a claim that differs in one byte never does, nor goes out.
    launched.clear();
    std::string altered = claim;
    altered.back() = altered.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(site().request_navigation(url(altered)));
    EXPECT_TRUE(site().request_navigation(url(claim)));
    EXPECT_FALSE(site().request_navigation(url(claim)));
    EXPECT_TRUE(launched.empty());

    link_event("[\"" + link(code) + "\"]");
    EXPECT_EQ(site().navigations.back(), origin() + "/login?signin_error=app_failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[handoff] sign-in link received; claiming it\n[handoff] sign-in link received; no sign-in waiting\n");
    EXPECT_TRUE(site().request_navigation(url(origin() + "/login?signin_error=app_failed")));
}

// The claim let through is under way until a page starts: the page's own navigations wait, so
// that one every few milliseconds cannot cancel it; its redirect and the user's press go on.
TEST_F(HandoffFlowTest, TheClaimUnderWayHoldsThePagesOwnNavigationsUntilAPageStarts) {
    std::string const verifier = sign_in_from_site();
    std::string const claim = origin() + "/api/auth/app/claim?code=" + code + "&v=" + verifier;
    testing::internal::CaptureStderr();
    link_event("[\"" + link(code) + "\"]");
    (void)testing::internal::GetCapturedStderr();
    // Expected, not let through yet: the page's navigation waits, and the claim, which the engine
    // may have dropped for it, is asked for again.
    site().navigations.clear();
    EXPECT_FALSE(site().request_navigation(url(origin() + "/song/1")));
    backend->drain();
    EXPECT_EQ(site().navigations, std::vector<std::string>{claim});
    ASSERT_TRUE(site().request_navigation(url(claim)));
    struct Case {
        Gesture gesture;
        bool loads;
        char const* why;
    };
    Case const cases[] = {
        {Gesture{}, false, "the page's own navigation waits"},
        {Gesture{false, 0, true}, true, "the claim's redirect goes on"},
        {Gesture{true, 3, false}, true, "the user's press goes on"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(site().request_navigation(url(origin() + "/song/2"), c.gesture), c.loads);
    }
    site().page_load(PageLoadEvent::Kind::Started, url(origin() + "/"));
    EXPECT_TRUE(site().request_navigation(url(origin() + "/song/2"))) << "a page has started: the claim landed";
}

// A site hung when the claim was asked for, or while it was under way, and reloaded or sent home
// by the user: the new process loads the claim, which the gate lets through once more.
TEST_F(HandoffFlowTest, AHungSiteReloadedOrSentHomeLoadsTheClaimAnew) {
    struct Case {
        char const* action;
        bool let_through;
    };
    Case const cases[] = {{"reload", false}, {"home", false}, {"reload", true}, {"home", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.let_through ? ", the claim under way" : ", the claim asked for"));
        std::string const verifier = sign_in_from_site();
        std::string const claim = origin() + "/api/auth/app/claim?code=" + code + "&v=" + verifier;
        testing::internal::CaptureStderr();
        link_event("[\"" + link(code) + "\"]");
        if (c.let_through) {
            EXPECT_TRUE(site().request_navigation(url(claim)));
        }
        site().engine(EngineEvent::Kind::Unresponsive);
        site().navigations.clear();
        int const reloads = site().reloads;
        EXPECT_EQ(bar().call("bar", {{"action", c.action}}), (ReplyOutcome{true, "null"}));
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(site().navigations, std::vector<std::string>{claim});
        EXPECT_EQ(site().reloads, reloads);
        EXPECT_TRUE(site().request_navigation(url(claim)));
        EXPECT_FALSE(site().request_navigation(url(claim)));
        site().page_load(PageLoadEvent::Kind::Started, url(origin() + "/"));
        site().engine(EngineEvent::Kind::Responsive);
    }
}

TEST_F(HandoffFlowTest, TwoLinksInOnePayload) {
    std::string const verifier = sign_in_from_site();
    site().navigations.clear();
    testing::internal::CaptureStderr();
    link_event("[\"" + link(code) + "\", \"" + link(std::string(43, 'z')) + "\"]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[handoff] sign-in link received; claiming it\n[handoff] sign-in link received; no sign-in waiting\n");
    ASSERT_EQ(site().navigations.size(), 2u);
    EXPECT_EQ(site().navigations[1], origin() + "/login?signin_error=app_failed");
    // The first link's claim arrives after the listener: the second link cleared it.
    EXPECT_FALSE(site().request_navigation(url(site().navigations[0])));
}

TEST_F(HandoffFlowTest, PayloadsThatBreakTheFormAreDroppedWhole) {
    sign_in_from_site();
    site().navigations.clear();
    testing::internal::CaptureStderr();
    for (std::string payload : {"[\"" + link(code) + "\", \"not a url\"]", "[\"" + link(code) + "\", 5]",
                                "{\"url\":\"" + link(code) + "\"}", "[\"" + link(code) + "\"] x", std::string("[]"),
                                "[\"corvane://SIGNIN?code=" + code + "\"]", "[\"" + link(code.substr(1)) + "\"]"}) {
        SCOPED_TRACE(payload);
        link_event(payload);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(site().navigations.empty());
    EXPECT_TRUE(app->state<Handoff>().pending);  // nothing took the pending sign-in
}

TEST_F(HandoffFlowTest, ASecondStartBringsTheWindowForward) {
    main().minimized = true;
    main().visible = false;
    on_second_instance(*app, {"/usr/bin/corvane"}, "/home");
    EXPECT_FALSE(main().minimized);
    EXPECT_TRUE(main().visible);
}

}  // namespace
}  // namespace corvane
