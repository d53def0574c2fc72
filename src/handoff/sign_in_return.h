#pragma once
// The return of the sign-in through the URL scheme: the site webview is sent to the claim.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace corvane {

class App;
struct Event;

// What the return needs of the application around it.
struct SignInReturn {
    std::string_view site_webview;                 // the label of the webview that claims
    std::function<void(App&)> bring_main_forward;  // after each link, whether it claims or not
};

// The event's payload as a list of URLs (a JSON array of strings that each parse as one), or
// nothing when any part of it breaks that form.
std::optional<std::vector<Url>> read_sign_in_links(std::string const& payload);

// The listener of "deep-link://new-url": claims the pending sign-in for the first valid link.
void on_sign_in_link(App& app, Event const& event, SignInReturn const& around);

}  // namespace corvane
