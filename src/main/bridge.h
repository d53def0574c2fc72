#pragma once
// The title-bar bridge: the three page commands and the calls that push state to the title bar.

#include <string_view>

#include "platform/json/json.h"
#include "platform/result.h"
#include "presence/presence.h"

namespace corvane {

class App;
class Webview;
class Window;
struct CommandCall;

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view BAR_WEBVIEW = "bar";
inline constexpr std::string_view SITE_WEBVIEW = "site";

// Serves `bar`, `bar_state` and `presence`; false for any other command name.
bool handle_command(CommandCall& call);

// What a press of the bar's button for `action` does to "main" and "site": the action's operation,
// then, unless the action is "minimize" or "close", keyboard focus to "site" (whether the operation
// succeeded or not). The window's history and reload shortcuts run the same. The operation's error
// for a failure; "unknown action ..." for a name that is none of the eight.
Result<void> run_bar_action(std::string_view action, Window& main, Webview& site, App& app);

// Runs window.qx && qx.<name>(<argument>) in the webview "bar", without waiting; does nothing when
// there is no "bar".
void call_bar(App& app, std::string_view name, Json const& argument);

NowPlaying now_playing_snapshot(Presence& presence);

}  // namespace corvane
