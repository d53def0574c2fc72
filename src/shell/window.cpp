#include "shell/window.h"

#include <utility>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/webview.h"

namespace corvane {

Window::Window(App& app, std::string label) : m_app(app), m_label(std::move(label)) {}

Window::~Window() = default;

void Window::add_event_handler(WindowEventHandler handler) {
    // Looked up again by label when the task runs: the window may be gone by then.
    App& app = m_app;
    app.post([&app, label = m_label, handler = std::move(handler)]() mutable {
        if (Window* window = app.get_window(label)) window->m_handlers.push_back(std::move(handler));
    });
}

Result<Webview*> Window::add_child(WebviewAttributes attributes, Rect bounds) {
    if (attributes.label.empty()) return Error{"create webview: a webview needs a label"};
    if (m_app.get_webview(attributes.label)) {
        return Error{"create webview: a webview labelled `" + attributes.label + "` already exists"};
    }
    if (attributes.page.kind == WebviewPage::Kind::External && !attributes.page.url) {
        return Error{"create webview `" + attributes.label + "`: an external page needs a URL"};
    }

    WebviewInit init;
    // The bridge comes before every other script, so that no page script can run before it.
    init.scripts.push_back({bridge_script(m_app.bridge_key(), m_app.backend().bridge_transport()),
                            FrameScope::MainFrameOnly});
    // The app's own pages get the drag-region script; remote pages never do.
    if (attributes.page.kind == WebviewPage::Kind::App) {
        init.scripts.push_back({drag_region_script(), FrameScope::MainFrameOnly});
    }
    for (auto& script : attributes.init_scripts) init.scripts.push_back(script);
    init.bounds = bounds;
    init.attributes = std::move(attributes);

    auto created = create_child(std::move(init));
    if (!created) return created.error();
    Webview* webview = created.value().get();
    m_webviews.push_back(std::move(created.value()));
    return webview;
}

std::vector<Webview*> Window::webviews() const {
    std::vector<Webview*> out;
    out.reserve(m_webviews.size());
    for (auto const& webview : m_webviews) out.push_back(webview.get());
    return out;
}

Result<void> Window::toggle_maximize() {
    auto maximized = is_maximized();
    if (maximized && maximized.value()) return unmaximize();
    return maximize();
}

void Window::emit_event(WindowEvent const& event) { m_app.window_event(*this, event); }

void Window::emit_state_changed() {
    if (auto size = inner_size()) emit_event(WindowEvent::resized(size.value()));
}

bool Window::emit_key_shortcut(KeyPress const& press) {
    auto const which = shortcut_for_key(press);
    if (which) emit_event(WindowEvent::shortcut_pressed(*which));
    return which.has_value();
}

bool Window::emit_button_shortcut(unsigned button) {
    auto const which = shortcut_for_button(button);
    if (which) emit_event(WindowEvent::shortcut_pressed(*which));
    return which.has_value();
}

std::optional<Shortcut> shortcut_for_key(KeyPress const& press) {
    using Key = KeyPress::Key;
    // Exactly the modifiers named: Ctrl+Alt+Left or Alt+Shift+Left are other shortcuts, and a page
    // or the desktop may have them.
    bool const alt_only = press.alt && !press.ctrl && !press.shift && !press.super;
    bool const ctrl_only = press.ctrl && !press.alt && !press.shift && !press.super;
    bool const none = !press.ctrl && !press.alt && !press.shift && !press.super;
    switch (press.key) {
        case Key::Left: return alt_only ? std::optional{Shortcut::Back} : std::nullopt;
        case Key::Right: return alt_only ? std::optional{Shortcut::Forward} : std::nullopt;
        case Key::R: return ctrl_only ? std::optional{Shortcut::Reload} : std::nullopt;
        case Key::F5: return none ? std::optional{Shortcut::Reload} : std::nullopt;
        case Key::Other: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Shortcut> shortcut_for_button(unsigned button) {
    if (button == 8) return Shortcut::Back;
    if (button == 9) return Shortcut::Forward;
    return std::nullopt;
}

}  // namespace corvane
