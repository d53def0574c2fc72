#pragma once
// Which URLs the site webview may show in place: a pure rule on a parsed URL.

#include <string_view>

#include "platform/url/url.h"

namespace corvane {

struct LinkPolicyHosts {
    std::string_view site_host;
    std::string_view discord_web_host;
};

// The compiled-in hosts: the site origin's host and Discord's web host.
LinkPolicyHosts const& compiled_link_policy_hosts();

// about:, data: and blob: always; https on either host or one of their subdomains; nothing else.
bool is_allowed_url(Url const& url, LinkPolicyHosts const& hosts);
bool is_allowed_url(Url const& url);

}  // namespace corvane
