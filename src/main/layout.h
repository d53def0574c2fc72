#pragma once
// Placement of the title bar and the site inside the main window, in physical pixels.

#include <cstdint>

#include "platform/result.h"

namespace corvane {

inline constexpr double BAR_HEIGHT = 36.0;  // logical pixels

struct PhysicalRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    friend bool operator==(PhysicalRect const&, PhysicalRect const&) = default;
};

struct Layout {
    PhysicalRect bar;
    PhysicalRect site;
    friend bool operator==(Layout const&, Layout const&) = default;
};

// scale x 36 rounded half away from zero, saturated into 0..UINT32_MAX (NaN gives 0).
std::uint32_t bar_height_for_scale(double scale);

// The layout for an inner size and scale factor; the bar never reaches below the window.
Layout layout_for(std::uint32_t width, std::uint32_t height, double scale);

}  // namespace corvane

namespace corvane {

class App;
class Window;
struct WindowEvent;

// The layout for the window's inner size and scale factor, asked afresh; the first failing query's error.
Result<Layout> compute_layout(Window const& window);

// Places "bar" and "site" for the current size of "main" and pushes a change of its maximized state.
void relayout_main_window(App& app);

// The window-event handler of "main".
void on_main_window_event(App& app, WindowEvent const& event);

// Unminimizes, shows and focuses "main".
void bring_main_forward(App& app);

}  // namespace corvane
