/*
 * Decides whether the site webview may load a URL. Any about:, data: or blob: URL passes on its
 * scheme alone. An https URL passes when its host is the site host or Discord's web host, or a
 * subdomain of either. Every other URL is refused.
 */
#include "site/allow_list.h"

#include "site/identity.h"

namespace corvane {
namespace {

bool is_host_or_subdomain(std::string_view host, std::string_view base) {
    if (base.empty()) return false;
    if (host == base) return true;
    // The dot check keeps "xcorvane.app" from matching a base of "corvane.app", while
    // "a.corvane.app" matches. An empty base matches nothing.
    return host.size() > base.size() && host.ends_with(base) && host[host.size() - base.size() - 1] == '.';
}

}  // namespace

LinkPolicyHosts const& compiled_link_policy_hosts() {
    // Built once, on the first call, from the build settings.
    static LinkPolicyHosts const hosts{site_host(), discord_web_host()};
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

}  // namespace corvane
