#include "shell/facilities/shell_facilities.h"

#include <cstdio>
#include <cstdlib>

#include "platform/os/png_file.h"
#include "shell/app.h"
#include "shell/window.h"

namespace corvane {

// --- single instance ---

SingleInstanceFacility::SingleInstanceFacility(std::vector<std::string> argv, AppSecondInstanceCallback callback)
    : m_argv(std::move(argv)), m_callback(std::move(callback)) {}

Result<void> SingleInstanceFacility::init(App& app) {
    SingleInstanceOptions options;
    options.identifier = app.context().config.identifier;
    options.argv = m_argv;
    // A running copy that has begun to end takes no hand-over; a later start looks for it for
    // longer than that end may take, and starts as the first copy once it has gone.
    options.tries = static_cast<int>((2 * App::end_bound) / options.retry_gap);
    options.callback = [&app, this](std::vector<std::string> const& args, std::string const& cwd) {
        // The link goes out first, inside the forwarding, so that the sign-in listener has taken
        // it before the application brings its window forward.
        if (auto* links = DeepLinkFacility::of(app); links && links->deep_link()) links->deep_link()->forward(args);
        if (m_callback) m_callback(app, args, cwd);
    };
    auto start = start_single_instance(std::move(options));
    if (!start) return start.error();  // its text already says "single instance: "
    if (!start->is_first()) {
        // A later start: its command line has been handed over (or the first copy never answered;
        // one that was going away is waited for above, and this start is the first copy then).
        // A failed flush has nowhere left to be told: the process ends next.
        (void)std::fflush(nullptr);
        std::_Exit(0);
    }
    m_first = std::move(start->first);
    return success();
}

void SingleInstanceFacility::on_ready(App& app) {
    if (!m_first) return;
    (void)app.watch_readable(m_first->watch_fd(), [this] { m_first->dispatch(); });
}

void SingleInstanceFacility::on_ending(App&) {
    if (m_first) m_first->stop_accepting();
}

void SingleInstanceFacility::on_exit(App&) {
    if (m_first) m_first->stop_listening();
}

// --- URL scheme ---

DeepLinkFacility::DeepLinkFacility(std::vector<std::string> argv) : m_argv(std::move(argv)) {}

DeepLinkFacility* DeepLinkFacility::of(App& app) { return dynamic_cast<DeepLinkFacility*>(app.facility("deep-link")); }

Result<void> DeepLinkFacility::init(App& app) {
    auto const& config = app.context().config;
    auto entry = config.plugins.find("deep-link");
    if (entry == config.plugins.end()) return Error{"deep-link: no configuration entry"};
    auto schemes = deep_link_schemes(*entry);
    if (!schemes) return Error{"deep-link: " + schemes.error().text};
    DeepLink::Options options;
    options.identifier = config.identifier;
    options.product_name = config.product_name;
    options.description = app.context().package_info.description;
    options.schemes = std::move(schemes).value();
    // The window's icon is the application's: the desktop shows it for the entry too.
    if (auto const& image = app.context().default_window_icon; image && image->width == image->height) {
        if (auto png = encode_png(image->width, image->height, image->rgba)) options.icon = SchemeHandlerIcon{image->width, *png};
    }
    options.emit = [&app](std::string_view event, std::string const& payload) { app.emit_text(event, payload); };
    m_deep_link.emplace(std::move(options), m_argv);
    return success();
}

// --- window state ---

namespace {

// The window as the window-state logic sees it.
class WindowTarget final : public WindowStateTarget {
public:
    WindowTarget(App& app, Window& window) : m_app(app), m_window(window) {}
    Result<PhysicalSize> inner_size() const override { return m_window.inner_size(); }
    Result<PhysicalPosition> outer_position() const override { return m_window.outer_position(); }
    Result<bool> is_maximized() const override { return m_window.is_maximized(); }
    Result<bool> is_minimized() const override { return m_window.is_minimized(); }
    Result<std::vector<Rect>> monitors() const override {
        std::vector<Rect> out;
        for (auto const& m : m_app.monitors()) out.push_back(m.rect);
        return out;
    }
    Result<void> set_outer_position(PhysicalPosition position) override { return m_window.set_outer_position(position); }
    Result<void> set_inner_size(PhysicalSize size) override { return m_window.set_inner_size(size); }
    Result<void> maximize() override { return m_window.maximize(); }

private:
    App& m_app;
    Window& m_window;
};

}  // namespace

Result<void> WindowStateFacility::init(App& app) {
    auto path = window_state_path(app.context().config.identifier);
    if (path) m_path = std::move(path).value();  // without a configuration folder nothing is kept
    m_state.emplace(m_path ? WindowState::load(*m_path) : WindowStateCache{});
    return success();
}

void WindowStateFacility::on_window_created(App& app, Window& window) {
    if (!m_state) return;
    WindowTarget target(app, window);
    m_state->restore(window.label(), target);
}

void WindowStateFacility::on_window_event(App& app, Window& window, WindowEvent const& event) {
    if (!m_state) return;
    WindowTarget target(app, window);
    switch (event.kind) {
        case WindowEvent::Kind::Moved: m_state->on_moved(window.label(), event.position, target); break;
        case WindowEvent::Kind::Resized: m_state->on_resized(window.label(), event.size, target); break;
        case WindowEvent::Kind::CloseRequested: m_state->on_close_requested(window.label(), target); break;
        default: break;
    }
}

void WindowStateFacility::on_end_overdue(App&) {
    if (m_path && m_state) (void)m_state->write_known(*m_path);
}

void WindowStateFacility::on_exit(App& app) {
    if (!m_path || !m_state) return;
    // By the exit event the windows are gone: the entries stand as their events left them.
    (void)app;
    (void)m_state->save(*m_path);
}

}  // namespace corvane
