// The site's rules for the web-process extension (the mechanics are the GTK backend's,
// shell/gtk/gtk_web_extension.cpp): built with them into the extension library, they judge every
// request that a page of the app is about to send, in the page's own process.
//
// No request of any kind (a frame's document, an image, a script, a fetch, a beacon...) reaches the
// sign-in path or the claim path from a page: a page could otherwise sign the user into an account
// of its choosing with a code that it minted for a verifier of its own. The one request let through
// to the claim path is the main-frame load that the UI process starts itself, which its navigation
// handler lets through only as the one expected claim. A main-frame document that the allow-list
// refuses goes back to the UI process's navigation handler, which hands it to the default browser
// or takes it as the sign-in.
#include "platform/url/url.h"
#include "shell/gtk/gtk_request_gate.h"
#include "site/allow_list.h"
#include "site/paths.h"

namespace corvane::gtk {

RequestVerdict judge_request(RequestFacts const& facts) {
    bool const main_frame = facts.destination == "document";
    auto const url = Url::parse(facts.uri);
    if (!url) return RequestVerdict::Refuse;
    if (is_sign_in_url(*url)) return main_frame ? RequestVerdict::RefuseNavigation : RequestVerdict::Refuse;
    if (is_claim_url(*url)) return facts.app_load ? RequestVerdict::Send : RequestVerdict::Refuse;
    // Outside https the UI process decides every navigation before its request (link_policy.cpp).
    if (main_frame && url->scheme() == "https" && !is_allowed_url(*url)) return RequestVerdict::RefuseNavigation;
    return RequestVerdict::Send;
}

}  // namespace corvane::gtk
