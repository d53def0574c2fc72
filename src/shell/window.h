#pragma once
// A native top-level window holding child webviews. Looked up by label through the App.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/context.h"
#include "shell/types.h"

namespace corvane {

class App;
class Webview;
class Window;
struct WebviewAttributes;
struct WebviewInit;

// What a window is created with. Sizes are logical pixels; everything not set keeps the default.
struct WindowAttributes {
    std::string label;
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool visible = true;
    bool decorations = true;
    bool resizable = true;
    bool maximized = false;
    bool center = false;  // centre on the primary monitor when created (unless a position is given)
    std::optional<PhysicalPosition> position;  // outer position
    std::optional<Theme> theme;
    std::optional<Rgba> background_color;
    std::optional<RgbaImage> icon;  // absent: the context's default window icon, if any
};

// The history and reload shortcuts that a browser window gives: Alt+Left and the mouse's back
// button go back, Alt+Right and its forward button go forward, Ctrl+R and F5 reload. A window takes
// them for the whole window, wherever the keyboard focus is, and raises them as a Shortcut event.
enum class Shortcut { Back, Forward, Reload };

// A key press as a backend reports it for the shortcut rule: the keys that the rule names, the
// modifiers held (lock keys left out).
struct KeyPress {
    enum class Key { Left, Right, R, F5, Other };
    Key key = Key::Other;
    bool ctrl = false, alt = false, shift = false, super = false;
};

std::optional<Shortcut> shortcut_for_key(KeyPress const& press);
// Mouse buttons numbered as X11 does: 8 is the back button, 9 the forward button.
std::optional<Shortcut> shortcut_for_button(unsigned button);

struct WindowEvent {
    enum class Kind { Resized, Moved, ScaleFactorChanged, Focused, CloseRequested, Destroyed, Shortcut };
    Kind kind = Kind::Resized;
    PhysicalSize size;          // Resized, ScaleFactorChanged: the new inner size
    PhysicalPosition position;  // Moved: the new outer position
    double scale_factor = 1.0;  // ScaleFactorChanged
    bool focused = false;       // Focused: gained (true) or lost (false)
    Shortcut shortcut = Shortcut::Back;  // Shortcut

    static WindowEvent resized(PhysicalSize size) { return with(Kind::Resized, [&](WindowEvent& e) { e.size = size; }); }
    static WindowEvent moved(PhysicalPosition to) { return with(Kind::Moved, [&](WindowEvent& e) { e.position = to; }); }
    static WindowEvent scale_factor_changed(double factor, PhysicalSize size) {
        return with(Kind::ScaleFactorChanged, [&](WindowEvent& e) { e.scale_factor = factor; e.size = size; });
    }
    static WindowEvent focus(bool gained) { return with(Kind::Focused, [&](WindowEvent& e) { e.focused = gained; }); }
    static WindowEvent close_requested() { return with(Kind::CloseRequested, [](WindowEvent&) {}); }
    static WindowEvent destroyed() {
        return with(Kind::Destroyed, [](WindowEvent&) {});
    }
    static WindowEvent shortcut_pressed(Shortcut which) {
        return with(Kind::Shortcut, [&](WindowEvent& e) { e.shortcut = which; });
    }

private:
    template <class F>
    static WindowEvent with(Kind kind, F set) {
        WindowEvent e;
        e.kind = kind;
        set(e);
        return e;
    }
};

using WindowEventHandler = std::function<void(Window&, WindowEvent const&)>;

// Backends derive from Window and implement the platform operations. The label, the event handlers
// and the child list are kept here, once for every backend.
class Window {
public:
    virtual ~Window();
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    std::string const& label() const { return m_label; }
    App& app() const { return m_app; }

    // Registration is posted to the event loop: the handler sees only the events that happen after
    // the current callback has returned.
    void add_event_handler(WindowEventHandler handler);

    // Creates a child webview at `bounds` (physical pixels). Webview labels are unique app-wide.
    Result<Webview*> add_child(WebviewAttributes attributes, Rect bounds);
    std::vector<Webview*> webviews() const;

    virtual Result<std::string> title() const = 0;
    virtual Result<void> set_title(std::string_view title) = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<void> set_inner_size(PhysicalSize size) = 0;
    virtual Result<void> set_min_inner_size(std::optional<LogicalSize> size) = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
    virtual Result<double> scale_factor() const = 0;
    virtual Result<void> center() = 0;
    virtual Result<void> set_resizable(bool resizable) = 0;
    virtual Result<void> set_decorations(bool decorations) = 0;
    virtual Result<void> set_background_color(std::optional<Rgba> color) = 0;
    virtual Result<void> set_icon(RgbaImage const& icon) = 0;

    virtual Result<bool> is_visible() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<bool> is_focused() const = 0;
    // Acts only on a window that is visible and not minimized; a window whose unminimize has been
    // asked counts as not minimized, without waiting for the window manager to confirm it.
    virtual Result<void> set_focus() = 0;

    // The state as the window has it at the moment of the question, whatever order the window
    // manager's state and size events came in; before the window is first shown, the state asked for.
    virtual Result<bool> is_minimized() const = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<bool> is_maximized() const = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    // Unmaximizes a maximized window, maximizes any other (also when the question fails).
    Result<void> toggle_maximize();

    // Starts a move of the window by the pointer, from the press that is in progress.
    virtual Result<void> start_dragging() = 0;
    // The ordinary close request (as the system's close command): queued on the event loop, then
    // CloseRequested, then the window is destroyed (Destroyed). Closing is never prevented.
    virtual Result<void> close() = 0;

protected:
    Window(App& app, std::string label);

    // Backends call this with each event of the native window: the App hands it to the facilities,
    // then to the handlers. After Destroyed the window is dropped by the App (later, on the loop).
    void emit_event(WindowEvent const& event);
    // Backends call this when the window manager has changed the minimized or maximized state. A
    // change of state may come without a change of size (a window that already fills the screen
    // is maximized), so it is raised as a Resized event with the current inner size: handlers that
    // lay out on resizes then see the state as it is now.
    void emit_state_changed();
    // Backends call these with each key press and mouse-button press of the window, before the
    // web engine handles it; true when it was a shortcut (raised as a Shortcut event), which the
    // backend then keeps from the engine.
    bool emit_key_shortcut(KeyPress const& press);
    bool emit_button_shortcut(unsigned button);

    // Creates the backend's webview from the attributes, with the full list of initialization
    // scripts (the shell's own first) already worked out.
    virtual Result<std::unique_ptr<Webview>> create_child(WebviewInit init) = 0;

private:
    friend class App;
    App& m_app;
    std::string m_label;
    std::vector<WindowEventHandler> m_handlers;
    std::vector<std::unique_ptr<Webview>> m_webviews;
};

}  // namespace corvane
