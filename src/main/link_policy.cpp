#include "main/link_policy.h"

#include <string>

#include "handoff/handoff.h"
#include "main/bridge.h"
#include "main/settings.h"
#include "platform/launch/launcher.h"
#include "platform/log/log.h"
#include "shell/shell.h"

namespace corvane {
namespace {

bool is_host_or_subdomain(std::string_view host, std::string_view base) {
    if (base.empty()) return false;
    if (host == base) return true;
    return host.size() > base.size() && host.ends_with(base) && host[host.size() - base.size() - 1] == '.';
}

}  // namespace

LinkPolicyHosts const& compiled_link_policy_hosts() {
    static LinkPolicyHosts const hosts{site_host(), DISCORD_WEB_HOST};
    return hosts;
}

bool is_allowed_url(Url const& url, LinkPolicyHosts const& hosts) {
    auto const& scheme = url.scheme();
    if (scheme == "about" || scheme == "data" || scheme == "blob") return true;
    if (scheme != "https") return false;
    auto const& host = url.host();
    if (!host) return false;
    return is_host_or_subdomain(*host, hosts.site_host) || is_host_or_subdomain(*host, hosts.discord_web_host);
}

bool is_allowed_url(Url const& url) { return is_allowed_url(url, compiled_link_policy_hosts()); }

void open_externally(Url const& url) {
    auto const& scheme = url.scheme();
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
    (void)launch_default_handler(url.href());
}

}  // namespace corvane

namespace corvane {

bool on_site_navigation(App& app, Url const& url) {
    Handoff& handoff = app.state<Handoff>();
    if (is_sign_in_url(url)) {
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

bool is_decided_in_every_frame(Url const& url) { return is_sign_in_url(url) || is_claim_url(url); }

NewWindowResponse on_site_new_window(App& app, Url const& url, NewWindowFeatures const&) {
    if (is_allowed_url(url)) {
        if (Webview* site = app.get_webview(SITE_WEBVIEW)) (void)site->navigate(url);
    } else {
        open_externally(url);
    }
    return NewWindowResponse::Deny;
}

}  // namespace corvane
