#pragma once
// A looping motion of a few bars that one of the app's own pages hands to the shell, so that the
// backend draws it over the page itself instead of the web engine repainting the page at every
// step. The page keeps everything else (layout, colours, when the motion runs) and says where to
// draw; the shell only steps through the page's tables.
//
// The page's commands:
//   plugin:bars|play  {box, color, step, elapsed, bars}: draw this motion from now on, in place of
//                     any motion drawn before
//   plugin:bars|stop  {}: draw nothing
// A webview's motion also ends when its page goes away.

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/json.h"

namespace corvane {

inline constexpr std::string_view k_cmd_bars_play = "plugin:bars|play";
inline constexpr std::string_view k_cmd_bars_stop = "plugin:bars|stop";

// One bar: a rectangle with rounded corners standing on the bottom of the box, scaled vertically
// from there by its height share at each step, corners included (as a CSS scale of the element
// would), in a loop that starts at `first`.
struct MotionBar {
    double x = 0;       // from the box's left edge
    double width = 0;
    double radius = 0;  // of the corners before the scaling
    std::vector<double> heights;  // shares of the box's height, one per step, 0 to 1
    std::size_t first = 0;        // the step of `heights` shown at the motion's start
    friend bool operator==(MotionBar const&, MotionBar const&) = default;
};

struct BarsMotion {
    // The box, in the page's CSS pixels from the top-left corner of its viewport.
    double x = 0, y = 0, width = 0, height = 0;
    // Red, green and blue 0 to 255; alpha 0 to 1, the page's opacity over the bars included.
    double red = 0, green = 0, blue = 0, alpha = 1;
    double step_ms = 40;    // how long each step shows
    double elapsed_ms = 0;  // how far into the motion the page was when it asked
    std::vector<MotionBar> bars;
    friend bool operator==(BarsMotion const&, BarsMotion const&) = default;
};

// Limits on what a page may ask for.
inline constexpr std::size_t k_motion_max_bars = 16;
inline constexpr std::size_t k_motion_max_steps = 1024;

// The arguments of plugin:bars|play, or the error text in the shell's argument-error form
// (invalid args `<arg>` for command `plugin:bars|play`: <reason>).
std::variant<BarsMotion, std::string> read_bars_motion(Json const& args);

// The step shown `since_ms` after the motion's start (0 before it).
std::int64_t motion_step(BarsMotion const& motion, double since_ms);

// The height share of bar `bar` at step `step`.
double motion_height(MotionBar const& bar, std::int64_t step);

}  // namespace corvane
