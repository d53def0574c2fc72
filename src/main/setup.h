#pragma once
// The setup step: the main window with the title bar above the site.

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/types.h"

namespace corvane {

class App;
struct WebviewAttributes;

inline constexpr Rgba SITE_BACKGROUND{11, 11, 14, 255};
inline constexpr std::string_view BROWSER_ARGS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --enable-features=HardwareMediaKeyHandling";
inline constexpr std::string_view USER_AGENT_WORD = "CorvaneDesktop/1.0";

WebviewAttributes with_browser_args(WebviewAttributes builder);

// Runs once on the event-loop thread when the loop is ready.
Result<void> setup_app(App& app);

// A second start: brings the main window forward. Its link, if any, has been handed over before.
void on_second_instance(App& app, std::vector<std::string> const& args, std::string const& cwd);

}  // namespace corvane
