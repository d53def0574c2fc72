#include "main/layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "main/bridge.h"
#include "main/chrome.h"
#include "shell/shell.h"

namespace corvane {

std::uint32_t bar_height_for_scale(double scale) {
    double const b = std::round(scale * BAR_HEIGHT);  // std::round: halves away from zero
    if (std::isnan(b) || b <= 0.0) return 0;
    if (b >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(b);
}

Layout layout_for(std::uint32_t width, std::uint32_t height, double scale) {
    std::uint32_t const b = std::min(bar_height_for_scale(scale), height);
    return Layout{
        PhysicalRect{0, 0, width, b},
        PhysicalRect{0, static_cast<std::int32_t>(std::min<std::uint32_t>(b, INT32_MAX)), width, height - b},
    };
}

}  // namespace corvane

namespace corvane {

Result<Layout> compute_layout(Window const& window) {
    auto size = window.inner_size();
    if (!size) return size.error();
    auto scale = window.scale_factor();
    if (!scale) return scale.error();
    return layout_for(size->width, size->height, *scale);
}

void relayout_main_window(App& app) {
    Window* main = app.get_window(MAIN_WINDOW);
    if (!main) return;
    auto minimized = main->is_minimized();
    if (minimized && *minimized) return;
    auto size = main->inner_size();
    if (!size || size->width == 0 || size->height == 0) return;

    if (auto layout = compute_layout(*main)) {
        auto place = [&](std::string_view label, PhysicalRect const& r) {
            if (Webview* w = app.get_webview(label)) (void)w->set_bounds(Rect{r.x, r.y, r.width, r.height});
        };
        place(BAR_WEBVIEW, layout->bar);
        place(SITE_WEBVIEW, layout->site);
    }

    auto maximized = main->is_maximized();
    bool const m = maximized && *maximized;
    bool old = false;
    {
        auto& state = app.state<ChromeState>();
        std::lock_guard lock(state.mutex);
        old = std::exchange(state.chrome.window_maximized, m);
    }
    if (m != old) call_bar(app, "max", m);
}

namespace {

// A history or reload shortcut does what the bar's button of the same name does, through the very
// same routine, so the title bar follows it as it follows a press.
void run_shortcut(App& app, Shortcut shortcut) {
    Window* main = app.get_window(MAIN_WINDOW);
    Webview* site = app.get_webview(SITE_WEBVIEW);
    if (!main || !site) return;
    std::string_view const action = shortcut == Shortcut::Back      ? "back"
                                    : shortcut == Shortcut::Forward ? "forward"
                                                                    : "reload";
    (void)run_bar_action(action, *main, *site, app);
}

}  // namespace

void on_main_window_event(App& app, WindowEvent const& event) {
    switch (event.kind) {
        case WindowEvent::Kind::Resized:
        case WindowEvent::Kind::ScaleFactorChanged: relayout_main_window(app); break;
        case WindowEvent::Kind::Focused: call_bar(app, "focus", event.focused); break;
        case WindowEvent::Kind::Shortcut: run_shortcut(app, event.shortcut); break;
        default: break;
    }
}

void bring_main_forward(App& app) {
    Window* main = app.get_window(MAIN_WINDOW);
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

}  // namespace corvane
