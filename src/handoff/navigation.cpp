#include "handoff/navigation.h"

#include "handoff/handoff.h"
#include "main/bridge.h"
#include "main/layout.h"
#include "main/link_policy.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "shell/shell.h"

namespace corvane {
namespace {

// The payload as a list of URLs, or nothing when any part of it breaks the form.
std::optional<std::vector<Url>> read_links(std::string const& payload) {
    auto value = parse_json(payload);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<Url> links;
    for (auto const& element : *value) {
        if (!element.is_string()) return std::nullopt;
        auto url = Url::parse(element.get<std::string>());
        if (!url) return std::nullopt;
        links.push_back(*std::move(url));
    }
    return links;
}

}  // namespace

bool on_site_navigation(App& app, Url const& url) {
    Handoff& handoff = app.state<Handoff>();
    if (is_site_url(url) && url.path() == SIGN_IN_PATH) {
        Url const browser = begin_sign_in(handoff, url);
        log_line("[handoff] Discord sign-in opened in the browser");
        open_externally(browser);
        call_bar(app, "notice", SIGN_IN_NOTICE);
        return false;
    }
    if (is_claim_url(url)) return allow_claim_navigation(handoff, url);
    if (is_allowed_url(url)) return true;
    open_externally(url);
    return false;
}

void on_sign_in_link(App& app, Event const& event) {
    auto links = read_links(event.payload);
    if (!links) return;
    for (auto const& link : *links) {
        auto code = sign_in_code(link);
        if (!code) continue;
        Url const target = claim_target(app.state<Handoff>(), *code);
        log_line(std::string("[handoff] sign-in link received; ") +
                 (is_claim_url(target) ? "claiming it" : "no sign-in waiting"));
        if (Webview* site = app.get_webview(SITE_WEBVIEW)) {
            (void)site->navigate(target);
            (void)site->set_focus();
        }
        bring_main_forward(app);
    }
}

void on_second_instance(App& app, std::vector<std::string> const&, std::string const&) { bring_main_forward(app); }

}  // namespace corvane
