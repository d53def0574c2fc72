/*
 * Unit tests for the handoff functions on their own, driving a Handoff value directly with a clock
 * that moves only when a test advances it. begin_sign_in, reached through the fixture's intercept
 * helper, creates or reuses the pending verifier and builds the browser URL that carries its
 * challenge. claim_target then takes that pending verifier, builds the claim URL and stores its
 * text in expected_claim, which allow_claim_navigation lets through once. Free tests cover the URL
 * predicates, request_path's escape decoding and sign_in_code's reading of returning links. Each
 * fixture test shares one Handoff and one clock, so every step depends on the ones before it.
 */
#include "handoff/handoff.h"

#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "site/identity.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Returned as a std::string so tests can append paths and queries with operator+.
std::string origin() { return std::string(site_origin()); }

// Every URL in these tests goes through here; a text that does not parse is recorded as a failure
// that names it.
Url parse(std::string const& text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return *url;
}

// The verifier behind a browser URL is the pending one; its challenge travels as `app`.
std::string app_of(Url const& browser) {
    // Takes the first `app` pair of the form-decoded query; a URL with no query is read as an
    // empty one, and one with no `app` key gives an empty string.
    for (auto& [k, v] : form_urlencoded_parse(browser.query().value_or("")))
        if (k == "app") return v;
    return {};
}

// One Handoff and one clock per test, starting with nothing pending.
class HandoffTest : public testing::Test {
protected:
    Handoff handoff;
    // Ages in these tests are exact sums of the advances made, since nothing else moves this
    // clock.
    ManualClock clock{0, MonoTime{} + 1000h};

    // Always passes pressed as true, so each call counts as the user's press, and returns only the
    // browser URL's text.
    std::string intercept(std::string const& suffix) {
        return begin_sign_in(handoff, parse(origin() + suffix), true, clock).browser_url.href();
    }
    // Dereferences pending, so it may only be called after an interception has created one and
    // before a claim has taken it.
    std::string const& verifier() { return handoff.pending->verifier; }
};

// Each row's suffix is the site URL the page asked for; the expected query is what the browser URL
// keeps before `&app=`.
TEST_F(HandoffTest, InterceptionCarriesOnlyNextAndTheChallenge) {
    struct Case { char const* suffix; char const* query_before_app; };
    // A missing next becomes %2F, duplicate keys keep the first, the key match is case-sensitive
    // so NEXT is ignored, other keys and the fragment are dropped, and next is written back
    // form-encoded: %20 turns into '+', and ?, = are escaped.
    Case const cases[] = {
        {"/api/auth/discord/login", "next=%2F"},
        {"/api/auth/discord/login?next=", "next="},
        {"/api/auth/discord/login?next=%2Fa&next=%2Fb", "next=%2Fa"},
        {"/api/auth/discord/login?NEXT=%2Fa", "next=%2F"},
        {"/api/auth/discord/login?next=%2Fx%20y", "next=%2Fx+y"},
        {"/api/auth/discord/login?x=1&next=/p?q=%C3%A9&y=2#frag", "next=%2Fp%3Fq%3D%C3%A9"},
        {"/api/auth/discord/login?next=a+b", "next=a+b"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.suffix);
        auto const browser = intercept(c.suffix);
        // Asserted first because verifier() dereferences pending.
        ASSERT_TRUE(handoff.pending);
        // The challenge always comes last, after next, as the only other parameter.
        EXPECT_EQ(browser, origin() + "/api/auth/discord/login?" + c.query_before_app + "&app=" +
                               code_challenge(verifier()));
    }
}

TEST_F(HandoffTest, TheVerifierIsFortyThreeBase64UrlCharactersAndItsChallengeIsS256) {
    intercept("/api/auth/discord/login");
    // The verifier must pass the same check that sign-in codes returning from the browser must
    // pass.
    EXPECT_TRUE(is_valid_code(verifier()));
    // RFC 7636 appendix B.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Freshness is measured from the pending sign-in's creation, not from its last use: reuses at 10 s
// and 599.9 s do not extend it.
TEST_F(HandoffTest, AFreshSignInIsReusedUntilSixHundredWholeSeconds) {
    auto const first = app_of(parse(intercept("/api/auth/discord/login")));
    clock.advance(10s);
    EXPECT_EQ(app_of(parse(intercept("/api/auth/discord/login"))), first);
    clock.advance(589900ms);  // 599.9 s after creation
    EXPECT_EQ(app_of(parse(intercept("/api/auth/discord/login"))), first);
    clock.advance(100ms);     // 600.0 s
    // At 600.0 s the sign-in counts as stale, so this interception creates a new verifier, stamped
    // with the current clock.
    auto const second = app_of(parse(intercept("/api/auth/discord/login")));
    EXPECT_NE(second, first);
    EXPECT_EQ(handoff.pending->created, clock.monotonic());
}

// One browser per pending sign-in: with the user's presses, one while its start is under five
// seconds old (the interceptions of a burst, frames and clicks, reuse it); without a press, none
// again once it is in a browser. A new verifier gets its own browser at once.
TEST_F(HandoffTest, ABrowserStartedForThePendingSignInStandsForTheInterceptionsAfterIt) {
    // after is the advance since the previous step, not the time since creation; launch and
    // new_verifier are what that step expects.
    struct Step {
        std::chrono::milliseconds after;
        bool pressed;
        bool launch;
        bool new_verifier;
        char const* why;
    };
    // Cumulative trace: the start at 0, the burst at 4.999 s, a relaunch at 5.000 s that restarts
    // the five-second window, 6, 16 and 21 s unpressed, 596 s pressed and 591 s after the last
    // launch so it launches, then 600 s, where staleness replaces the verifier.
    Step const steps[] = {
        {0ms, true, true, true, "the first interception"},
        {0ms, true, false, false, "at the same moment (ten frames)"},
        {4999ms, true, false, false, "4.999 s after the start"},
        {1ms, true, true, false, "5 s after the start: a browser again, same challenge"},
        {1000ms, true, false, false, "1 s after that start"},
        {10000ms, false, false, false, "a page's own navigation 11 s after that start: no browser"},
        {5000ms, false, false, false, "and again 5 s later"},
        {575000ms, true, true, false, "a press 596 s after creation"},
        {4000ms, false, true, true, "600 s after creation: stale, a new verifier launches without a press"},
        {0ms, true, false, false, "the new one's burst"},
        {6000ms, false, false, false, "a page's own navigation after it"},
    };
    // Starts empty, so the first row reads as a new verifier.
    std::string verifier_before;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.why);
        clock.advance(step.after);
        auto const start = begin_sign_in(handoff, parse(origin() + "/api/auth/discord/login"), step.pressed, clock);
        EXPECT_EQ(start.launch, step.launch);
        EXPECT_EQ(verifier() != verifier_before, step.new_verifier);
        // Whether or not it launches, every start returns a browser URL with the current
        // challenge.
        EXPECT_EQ(app_of(start.browser_url), code_challenge(verifier()));
        verifier_before = verifier();
    }
    // A claimed sign-in is gone: the next interception starts a browser at once, press or not.
    (void)claim_target(handoff, std::string(43, 'c'), clock);
    // The claim above emptied pending, so this call creates a fresh verifier and launches even
    // with pressed false.
    EXPECT_TRUE(begin_sign_in(handoff, parse(origin() + "/api/auth/discord/login"), false, clock).launch);
}

// The host is passed in: site needs https and that host in any letter case and with any port;
// claim and sign-in also need the exact path after unreserved escapes are decoded, with no
// trailing slash and case-sensitive segments.
TEST(HandoffPredicates, SiteClaimAndSignInUrls) {
    std::string const host = "corvane.app";
    struct Case { char const* url; bool site; bool claim; bool sign_in; };
    Case const cases[] = {
        {"https://corvane.app/", true, false, false},
        {"https://corvane.app:8443/api/auth/app/claim?code=x", true, true, false},
        {"https://CORVANE.app/api/auth/app/claim", true, true, false},
        {"https://corvane.app/api/auth/app/claim/", true, false, false},
        {"https://corvane.app/api/auth/app/Claim", true, false, false},
        {"https://www.corvane.app/api/auth/app/claim", false, false, false},
        {"http://corvane.app/api/auth/app/claim", false, false, false},
        {"corvane://corvane.app/api/auth/app/claim", false, false, false},
        {"https://corvane.app/api/auth/discord/login?next=%2F", true, false, true},
        // The network layer sends escapes of unreserved characters decoded: these are the paths.
        {"https://corvane.app/api/auth/app/%63laim?code=C&v=V", true, true, false},
        {"https://corvane.app/%61pi/auth/app/claim", true, true, false},
        {"https://corvane.app/api/auth/discord/%6Cogin", true, false, true},
        {"https://corvane.app/api/auth/discord/logi%6E", true, false, true},
        {"https://corvane.app/api/auth/discord/logi%6e", true, false, true},
        {"https://corvane.app/api/auth/discord/%4Cogin", true, false, false},  // "L": another path
        // Escapes that the server receives as escapes stay apart from the path.
        {"https://corvane.app/api/auth/discord%2Flogin", true, false, false},
        {"https://corvane.app/api/auth/discord/login%20", true, false, false},
        {"https://corvane.app/api/auth/app/claim%2", true, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = parse(c.url);
        EXPECT_EQ(is_site_url(url, host), c.site);
        EXPECT_EQ(is_claim_url(url, host), c.claim);
        EXPECT_EQ(is_sign_in_url(url, host), c.sign_in);
    }
}

// Only %XX escapes of ASCII letters, digits, '-', '.', '_' and '~' are turned into the character,
// in either hex case; everything else, including incomplete, non-hex and non-ASCII escapes, stays
// as written, in one pass.
TEST(RequestPath, DecodesTheEscapesOfUnreservedCharactersOnly) {
    struct Case { std::string_view path; std::string_view request; };
    constexpr Case cases[] = {
        {"/a%41%5a%61%7A%30%39", "/aAZaz09"},
        {"/%2D%2d%2E%2e%5F%5f%7E%7e", "/--..__~~"},
        {"/%2F%20%25%3A%21%3F%23", "/%2F%20%25%3A%21%3F%23"},
        {"/%252F", "/%252F"},  // decoded once: what the server receives
        {"/%", "/%"},
        {"/%6", "/%6"},
        {"/%G1%6g", "/%G1%6g"},
        {"/%C3%A9", "/%C3%A9"},  // non-ASCII stays escaped
        {"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(request_path(c.path), c.request);
    }
}

TEST(SignInCode, OnlyCorvaneSigninLinksWithAValidFirstCode) {
    std::string const code(43, 'A');
    // Exactly 43 characters, mixing lower case, upper case, digits, '-' and '_'.
    std::string const good = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";
    struct Case { std::string link; std::optional<std::string> code; };
    Case const cases[] = {
        {"corvane://signin?code=" + good, good},
        {"CORVANE://signin?code=" + good, good},                 // the parser lowers the scheme
        {"corvane://SIGNIN?code=" + good, std::nullopt},         // a non-special host keeps its case
        {"corvane://signin?code=" + code.substr(0, 42), std::nullopt},
        {"corvane://signin?code=" + code + "A", std::nullopt},
        {"corvane://signin?code=" + code.substr(0, 42) + "=", std::nullopt},
        {"corvane://signin?code=" + code.substr(0, 42) + "+", std::nullopt},  // '+' decodes to a space
        {"corvane://signin?code=bad&code=" + code, std::nullopt},             // only the first is tried
        {"corvane://signin:99/x?code=" + code, code},                         // path and port ignored
        {"corvane://signin?x=1&code=" + code, code},
        {"corvane://signin", std::nullopt},
        {"corvane://other?code=" + code, std::nullopt},
        {"https://signin/?code=" + code, std::nullopt},
        {"corvane:signin?code=" + code, std::nullopt},                       // no host
    };
    // A nullopt row means the link is not taken at all; a later valid code key does not rescue it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(sign_in_code(parse(c.link)), c.code);
    }
}

// A claim consumes the pending sign-in at once, and the claim URL it returns passes the navigation
// gate once.
TEST_F(HandoffTest, ClaimTargetTakesThePendingSignInOnce) {
    std::string const code(43, 'c');
    intercept("/api/auth/discord/login");
    std::string const v = verifier();
    // Thirty seconds is well inside the 600 s freshness span, so the claim still succeeds.
    clock.advance(30s);

    // The claim URL carries the code, then the verifier as v; its full text becomes
    // expected_claim.
    auto const claim = claim_target(handoff, code, clock).href();
    EXPECT_EQ(claim, origin() + "/api/auth/app/claim?code=" + code + "&v=" + v);
    EXPECT_FALSE(handoff.pending);
    EXPECT_EQ(handoff.expected_claim, claim);

    // Exactly once: the same text is let through, then nothing.
    Url const claim_url = parse(claim);
    // Differs only by an appended parameter, so a match must be on the whole text, not a prefix.
    Url const other = parse(claim + "&x=1");
    EXPECT_FALSE(allow_claim_navigation(handoff, other));
    EXPECT_TRUE(allow_claim_navigation(handoff, claim_url));
    EXPECT_FALSE(allow_claim_navigation(handoff, claim_url));

    // Nothing pending any more: the failure page, and the expectation cleared.
    handoff.expected_claim = "leftover";
    // With nothing pending, the target is the failure page, and an expectation left from before is
    // cleared rather than kept.
    EXPECT_EQ(claim_target(handoff, code, clock).href(), origin() + "/login?signin_error=app_failed");
    EXPECT_FALSE(handoff.expected_claim);
}

// Trace: a claim at 599.9 s succeeds; at 600.0 s the sign-in is stale and the failure page comes
// instead; a 42-character code fails even when fresh.
TEST_F(HandoffTest, ClaimTargetFreshnessBoundaryAndInvalidCodes) {
    std::string const code(43, 'c');
    struct Case { std::chrono::milliseconds age; std::string code; bool claims; };
    Case const cases[] = {
        {599900ms, code, true},
        {600000ms, code, false},
        {1000ms, code.substr(1), false},  // an invalid code still takes the pending sign-in
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.age.count());
        // Reset each row so the interception below creates a new verifier at the current clock and
        // the age is counted from there.
        handoff.pending.reset();
        intercept("/api/auth/discord/login");
        clock.advance(c.age);
        auto target = claim_target(handoff, c.code, clock);
        // Tells the claim URL from the failure page by its path.
        EXPECT_EQ(is_claim_url(target), c.claims);
        // Success or not, the pending sign-in is gone after any claim_target.
        EXPECT_FALSE(handoff.pending);
        EXPECT_EQ(handoff.expected_claim.has_value(), c.claims);
    }
}

}  // namespace
}  // namespace corvane
