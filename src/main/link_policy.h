#pragma once
// Which URLs the site webview may show in place, and handing the others to the default handler.

#include <string_view>

#include "platform/url/url.h"

namespace corvane {

struct LinkPolicyHosts {
    std::string_view site_host;
    std::string_view discord_web_host;
};

// The compiled-in hosts: the site origin's host and Discord's web host.
LinkPolicyHosts const& compiled_link_policy_hosts();

bool is_allowed_url(Url const& url, LinkPolicyHosts const& hosts);
bool is_allowed_url(Url const& url);

// Hands http, https and mailto URLs to the default handler; ignores every other scheme and any
// failure of the launch.
void open_externally(Url const& url);

}  // namespace corvane

namespace corvane {

class App;
struct NewWindowFeatures;
enum class NewWindowResponse;

// The navigation handler of "site", the one gate through which it moves to a new page: intercepts
// the Discord sign-in, lets the expected claim through once, and applies the link policy to
// everything else. True lets the navigation go on.
bool on_site_navigation(App& app, Url const& url);

// The URLs that the gate decides in whatever frame asks for them: the sign-in path and the claim
// path on the site host. The answer for them does not depend on the frame.
bool is_decided_in_every_frame(Url const& url);

// The site's new-window requests: an allowed URL loads in "site", anything else goes to the
// default handler; no window ever opens.
NewWindowResponse on_site_new_window(App& app, Url const& url, NewWindowFeatures const& features);

}  // namespace corvane
