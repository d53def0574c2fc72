#pragma once
// The texts exchanged with the two pages: page-call scripts, the click-or-assign script, the
// presence update's log line and the title bar's state reply.

#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "presence/presence.h"

namespace corvane {

inline constexpr std::string_view HOME_LINK_SELECTOR = R"(a[href="/"])";
inline constexpr std::string_view PLAYER_TITLE_SELECTOR = "a.pl-bar__title[href]";

// "window.qx && qx.<name>(<compact json>)"
std::string page_call_script(std::string_view name, Json const& argument);

std::string click_or_assign_script(std::string_view selector, std::string_view url);

// "[presence] <state> "<title>" by "<artist>" at <position>/<duration>s" (no line feed).
std::string presence_log_line(Update const& update);
// A number in plain decimal, rounded half to even, never in exponent form.
std::string whole_number_text(double value);

Json nav_state_json(bool back, bool forward);
Json now_playing_to_json(NowPlaying const& now);

struct BarStateValues {
    bool maximized = false;
    bool loading = false;
    bool back = false;
    bool forward = false;
    NowPlaying now;
};
// The `bar_state` reply, written field by field in its own order.
std::string bar_state_text(BarStateValues const& values);

}  // namespace corvane
