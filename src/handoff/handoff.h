#pragma once
// The sign-in handoff: the pending sign-in with its one-time verifier, the one expected claim URL,
// and the rule that recognises the return link (the site's paths are in site/paths.h).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/url/url.h"
#include "site/paths.h"

namespace corvane {

inline constexpr std::string_view FAILED_PATH = "/login?signin_error=app_failed";
inline constexpr std::string_view SIGN_IN_NOTICE = "Sign-in continues in your browser";
inline constexpr std::chrono::seconds SIGN_IN_LIFETIME{600};
// How long a browser started for the pending sign-in stands for the interceptions after it: a page
// that asks for the sign-in again and again (a double click, ten frames) gets one browser, and a
// person who closed that browser gets a new one when asking again later.
inline constexpr std::chrono::seconds SIGN_IN_RELAUNCH{5};

struct PendingSignIn {
    std::string verifier;              // 43 characters of unpadded base64url (32 random bytes)
    MonoTime created;                  // never refreshed
    std::optional<MonoTime> launched = std::nullopt;  // when the browser was last started for it
};

// How long the claim let through holds back the page's own navigations at most: the claim's
// answer (a redirect to the page after it) comes in well under a second; a site that takes longer
// than this gets its page's navigations back.
inline constexpr std::chrono::seconds CLAIM_HOLD{15};

// The claim navigation let through and not yet seen to a page.
struct ClaimUnderWay {
    std::string url;  // its full text
    MonoTime since;
};

struct Handoff {
    std::mutex expected_claim_mutex;
    std::optional<std::string> expected_claim;  // the full text of the one claim URL let through
    std::optional<ClaimUnderWay> under_way;     // guarded by expected_claim_mutex too
    std::optional<MonoTime> expected_since;     // when expected_claim was set; guarded the same
    std::mutex pending_mutex;
    std::optional<PendingSignIn> pending;
};

// Fresh while fewer than 600 whole seconds have passed since `created`.
bool is_fresh(PendingSignIn const& sign_in, MonoTime now);

// The S256 code challenge (RFC 7636 section 4.2) of a verifier.
std::string code_challenge(std::string_view verifier);

struct SignInStart {
    // SITE_ORIGIN + "/api/auth/discord/login?next=<next>&app=<challenge>"
    Url browser_url;
    // False when a browser was started for the same pending sign-in and the user did not press
    // for this one, or did but that browser is under SIGN_IN_RELAUNCH old: that browser already
    // has the sign-in, and nothing is to be started again.
    bool launch = true;
};

// Makes or reuses the pending sign-in and returns the URL that the browser opens, and whether to
// open it (`pressed`: the navigation follows the user's press); a launch is taken as done at
// `clock`'s now.
SignInStart begin_sign_in(Handoff& handoff, Url const& intercepted, bool pressed, Clock const& clock = system_clock());

// Lets the expected claim URL through exactly once; from then on the claim is under way until
// note_page_start.
bool allow_claim_navigation(Handoff& handoff, Url const& url, Clock const& clock = system_clock());

// While a claim is expected or under way (for up to CLAIM_HOLD), the page's own navigations are
// held back: a page that navigates every few milliseconds would otherwise cancel it, and the
// pending sign-in, used up by the claim, would be lost with nothing shown.
enum class Hold { None, UnderWay, Expected };
Hold holds_page_navigations(Handoff& handoff, Clock const& clock = system_clock());
// The claim that is expected and not let through yet, to be asked for again: the engine drops a
// load whose decision is still pending when the page starts a navigation of its own.
std::optional<Url> expected_claim_url(Handoff& handoff);
// A new page of the site has started: the claim under way has landed (or was left).
void note_page_start(Handoff& handoff);
// The claim that the app started and that has not landed, expected again so that the gate lets it
// through once more: for loading it anew in a new web process after the old one hung. Nothing
// when no claim is waiting.
std::optional<Url> claim_to_load_anew(Handoff& handoff);

bool is_valid_code(std::string_view code);
// The code of a corvane://signin?code=... link, or nothing.
std::optional<std::string> sign_in_code(Url const& url);
// Takes the pending sign-in and returns the claim URL for `code`, or the failure page.
Url claim_target(Handoff& handoff, std::string_view code, Clock const& clock = system_clock());

}  // namespace corvane
