#pragma once
// The site webview's navigation gate and the return of the sign-in through the URL scheme.

#include <string>
#include <vector>

namespace corvane {

class App;
class Url;
struct Event;

// The navigation handler of "site": intercepts the Discord sign-in, lets the expected claim through
// once, and applies the link policy to everything else. True lets the navigation go on.
bool on_site_navigation(App& app, Url const& url);

// The listener of "deep-link://new-url": claims the pending sign-in for the first valid link.
void on_sign_in_link(App& app, Event const& event);

// A second start: brings the main window forward.
void on_second_instance(App& app, std::vector<std::string> const& args, std::string const& cwd);

}  // namespace corvane
