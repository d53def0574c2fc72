#pragma once
// The site webview's handlers: the navigation gate, the new-window requests, and handing the URLs
// that the site may not show to the default handler. The allow-list itself is in
// site/allow_list.h, the launch limits in main/launch_limit.h.

#include "platform/url/url.h"

namespace corvane {

class App;
struct Gesture;
struct NewWindowFeatures;
enum class NewWindowResponse;

// The schemes that go to a default handler: http, https and mailto.
bool is_external_scheme(Url const& url);

// Hands http, https and mailto URLs to the default handler; ignores every other scheme and any
// failure of the launch. The launch happens on the launcher's own thread: this returns at once.
void open_externally(Url const& url);

// The navigation handler of "site", the one gate through which it moves to a new page: intercepts
// the Discord sign-in, lets the expected claim through once, and applies the link policy to
// everything else, within the launch limits. True lets the navigation go on.
bool on_site_navigation(App& app, Url const& url, Gesture gesture);

// The URLs that the gate decides in whatever frame asks for them: the sign-in path and the claim
// path on the site host, and every URL that is not https. The answer for them does not depend on
// the frame.
bool is_decided_in_every_frame(Url const& url);

// The site's new-window requests: an allowed URL loads in "site", anything else goes to the
// default handler within the launch limits; no window ever opens.
NewWindowResponse on_site_new_window(App& app, Url const& url, NewWindowFeatures const& features, Gesture gesture);

}  // namespace corvane
