#include "main/link_policy.h"

#include <string>

#include "handoff/handoff.h"
#include "main/bridge.h"
#include "main/launch_limit.h"
#include "main/settings.h"
#include "platform/launch/launcher.h"
#include "platform/log/log.h"
#include "platform/text/log_escape.h"
#include "presence/text.h"
#include "shell/shell.h"
#include "site/allow_list.h"

namespace corvane {

bool is_external_scheme(Url const& url) {
    auto const& scheme = url.scheme();
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void open_externally(Url const& url) {
    if (!is_external_scheme(url)) return;
    launch_default_handler_later(url.href());
}

namespace {

constexpr std::size_t LOGGED_URL_CHARS = 200;

// The page's navigation that is being held back may have cancelled the claim's load while its
// decision was pending: the claim is loaded again, once the current decision is over.
void ask_for_claim_again(App& app) {
    app.post([&app] {
        auto claim = expected_claim_url(app.state<Handoff>());
        if (!claim) return;
        if (Webview* site = app.get_webview(SITE_WEBVIEW)) (void)site->navigate(*claim);
    });
}

// open_externally for a URL that a page of the site asked for, within the launch limits. A URL
// that no handler would get is dropped without counting.
void open_for_site(App& app, Url const& url, Gesture gesture) {
    if (!is_external_scheme(url)) return;
    auto& launches = app.state<ExternalLaunches>();
    LaunchVerdict verdict;
    {
        std::lock_guard lock(launches.mutex);
        verdict = admit_launch(launches.history, gesture, launches.clock->monotonic());
    }
    if (verdict == LaunchVerdict::Launch) return open_externally(url);
    if (verdict == LaunchVerdict::FirstDrop) {
        log_line("[app] links opening too fast: dropped \"" + log_escaped(cut_text(url.href(), LOGGED_URL_CHARS)) +
                 "\" and any more in this burst");
    }
}

}  // namespace

bool on_site_navigation(App& app, Url const& url, Gesture gesture) {
    Handoff& handoff = app.state<Handoff>();
    if (is_sign_in_url(url)) {
        // The sign-in's own limit holds here: one browser for a pending sign-in without the user's
        // press, and one every few seconds with presses, whatever asks and however often.
        SignInStart const start = begin_sign_in(handoff, url, gesture.user);
        if (!start.launch) return false;
        log_line("[handoff] Discord sign-in opened in the browser");
        open_externally(start.browser_url);
        call_bar(app, "notice", SIGN_IN_NOTICE);
        return false;
    }
    if (is_claim_url(url)) return allow_claim_navigation(handoff, url);
    // The claim's own redirect goes on; the page's navigations without the user's press wait.
    if (!gesture.user && !gesture.redirect) {
        Hold const hold = holds_page_navigations(handoff);
        if (hold == Hold::Expected) ask_for_claim_again(app);
        if (hold != Hold::None) return false;
    }
    if (is_allowed_url(url)) return true;
    open_for_site(app, url, gesture);
    return false;
}

// Outside https the verdict never depends on the frame: about, data and blob load in any frame,
// every other scheme is refused (and mailto, http handed over) whichever frame asks. A frame's
// http navigation never reaches the network from the https site anyway (mixed content), and its
// engine tells the frame only on secure requests.
bool is_decided_in_every_frame(Url const& url) {
    return url.scheme() != "https" || is_sign_in_url(url) || is_claim_url(url);
}

// NOTE: an allowed about:, data: or blob: URL is not loaded in place. Its document is made by the
// page that asks, and a frame of another origin may ask (a sandboxed or third-party frame's
// window.open without a gesture): loaded in "site" it would replace the site page with that
// frame's own document. The engine does not say which frame asks for a new window (WebKitGTK 2.50
// gives the new-window request no frame or origin, and its Referer is the parent's for a srcdoc
// frame and absent for these schemes), so no such request loads in place. This can go when the
// engine names the requesting frame's origin; then only a request from a frame of another origin
// should load nothing.
NewWindowResponse on_site_new_window(App& app, Url const& url, NewWindowFeatures const&, Gesture gesture) {
    if (url.scheme() != "https" && is_allowed_url(url)) return NewWindowResponse::Deny;  // about, data, blob
    if (is_allowed_url(url)) {
        if (Webview* site = app.get_webview(SITE_WEBVIEW)) (void)site->navigate(url);
    } else {
        open_for_site(app, url, gesture);
    }
    return NewWindowResponse::Deny;
}

}  // namespace corvane
