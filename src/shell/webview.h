#pragma once
// A child webview of a window. Looked up by label through the App.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/url/url.h"
#include "shell/bars_motion.h"
#include "shell/command.h"
#include "shell/types.h"

namespace corvane {

class App;
class Window;
class Webview;

// The first page of a webview: a page of the embedded asset table by path ("index.html"), served by
// the shell's asset protocol, or an external URL.
struct WebviewPage {
    enum class Kind { App, External };
    Kind kind = Kind::App;
    std::string path;        // App: relative to the asset root, with or without the leading '/'
    std::optional<Url> url;  // External

    static WebviewPage app(std::string path) { return {Kind::App, std::move(path), std::nullopt}; }
    static WebviewPage external(Url url) { return {Kind::External, {}, std::move(url)}; }
};

enum class FrameScope { MainFrameOnly, AllFrames };

// A script run at document start, before the page's own scripts, in every new document.
struct InitScript {
    std::string source;
    FrameScope scope = FrameScope::MainFrameOnly;
};

struct PageLoadEvent {
    enum class Kind { Started, Finished };
    Kind kind = Kind::Started;
    Url url;
};

// What a page asked for with a new-window request. Never used to open a window: the shell opens no
// popup windows at all.
struct NewWindowFeatures {
    std::optional<PhysicalPosition> position;
    std::optional<PhysicalSize> size;
};

enum class NewWindowResponse { Deny };

// The user's part in a navigation or new-window request.
struct Gesture {
    // The engine counts the request as the user's doing: a click or a key press, or script that
    // runs within about a second of one (the engine lends the gesture to timers and promises set
    // up while it is handled). The flag does not say which press.
    bool user = false;
    // The presses (mouse buttons, keys) that the webview has had so far: requests that follow the
    // same press carry the same count, so it tells one click from the next.
    std::uint64_t presses = 0;
    // Not the user's part but the request's: the server redirected a navigation under way, which
    // this one continues.
    bool redirect = false;
};

// Handlers of a webview, called on the event-loop thread.
// Navigation: before each top-level (main-frame) navigation; true lets it go on.
using NavigationHandler = std::function<bool(Url const&, Gesture)>;
// Picks the URLs whose navigations the handler decides in whatever frame asks for them, when
// they are asked for: for these the frame does not matter, and the engine cannot always tell a
// main-frame navigation from a frame's before the request goes out.
using FrameIndependentUrls = std::function<bool(Url const&)>;
using NewWindowHandler = std::function<NewWindowResponse(Url const&, NewWindowFeatures const&, Gesture)>;
using PageLoadHandler = std::function<void(Webview&, PageLoadEvent const&)>;

// What the engine tells of the process that runs a webview's pages.
struct EngineEvent {
    enum class Kind {
        Ended,         // the process is gone (a crash, the memory limit, end_engine()); so is the page
        Unresponsive,  // it has stopped answering (a page in an endless loop)
        Responsive,    // it answers again
    };
    Kind kind = Kind::Ended;
    std::string reason;  // Ended: why, as text for a log line or a page ("crashed", ...)
};
using EngineHandler = std::function<void(Webview&, EngineEvent const&)>;

enum class Switch { Off, On };

struct WebviewAttributes {
    std::string label;
    WebviewPage page;
    std::vector<InitScript> init_scripts;  // run after the shell's own scripts, in this order
    std::optional<Rgba> background_color;
    std::optional<std::string> user_agent;    // absent: the engine's default
    std::optional<std::string> browser_args;  // engine switches; recorded, the GTK engine takes none
    Switch drag_drop_handler = Switch::Off;   // the shell never installs a native drop handler
    Switch zoom_hotkeys = Switch::Off;        // Ctrl+wheel, Ctrl and "+", "-", "0"
    NavigationHandler on_navigation;          // empty: every navigation goes on
    FrameIndependentUrls decide_in_every_frame;  // empty: none
    NewWindowHandler on_new_window;           // empty: deny
    PageLoadHandler on_page_load;
    EngineHandler on_engine;                  // empty: a page whose process ended stays blank
};

// The native step: engine-level access to one webview, for the calls that the portable interface
// does not carry. Every call reports a failure as text.
class NativeWebview {
public:
    virtual ~NativeWebview() = default;
    virtual Result<std::string> user_agent() = 0;
    virtual Result<void> set_user_agent(std::string_view user_agent) = 0;
    virtual Result<bool> can_go_back() = 0;
    virtual Result<bool> can_go_forward() = 0;
    // Called on the event-loop thread after each change of the session history (new documents,
    // same-document navigations, history.pushState); `sender` may be null. The result is ignored.
    virtual Result<void> add_history_changed_handler(std::function<Result<void>(NativeWebview* sender)> handler) = 0;
    virtual Result<void> navigate(Url const& url) = 0;
};

// Handed by Window::add_child to the backend.
struct WebviewInit {
    WebviewAttributes attributes;
    Rect bounds;
    std::vector<InitScript> scripts;  // the shell's scripts, then the attributes' own, in order
};

class Webview {
public:
    virtual ~Webview() = default;
    Webview(Webview const&) = delete;
    Webview& operator=(Webview const&) = delete;

    std::string const& label() const { return m_label; }
    Window& window() const { return m_window; }
    std::string const& window_label() const;

    // Hands the script over for evaluation in the main frame; never waits, never reads a result.
    virtual Result<void> eval(std::string_view script) = 0;
    virtual Result<void> navigate(Url const& url) = 0;
    // The URL of the current top-level document.
    virtual Result<Url> url() const = 0;
    // The browser's own reload (not a script).
    virtual Result<void> reload() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<Rect> bounds() const = 0;
    virtual Result<void> set_bounds(Rect bounds) = 0;
    virtual Result<double> zoom() const = 0;
    virtual Result<void> set_zoom(double factor) = 0;
    virtual Result<void> set_background_color(std::optional<Rgba> color) = 0;
    // Shows the shell's failure page (failure_page.h) with `reason` as the page of the current
    // URL, so that a reload loads that URL again.
    virtual Result<void> show_failure_page(std::string_view reason) = 0;
    // Ends the process that runs the page at once, even one that does not answer; the Ended event
    // comes before this returns, and the next load starts a new process.
    virtual Result<void> end_engine() = 0;
    // Asks the process for an answer: when none comes within a few seconds, Unresponsive is
    // reported (if the engine has not said so already), and Responsive once it answers. The engine
    // on its own looks only after input to the page, so the real backend also asks every few
    // seconds by itself.
    virtual Result<void> check_engine() = 0;

    // Draws `motion` over the page from now on, replacing the motion drawn before, until
    // stop_bars() or until the page goes away (a navigation, a reload, a crash of its engine). The
    // drawing is the backend's own: the page is not repainted for it.
    virtual Result<void> play_bars(BarsMotion motion) = 0;
    virtual Result<void> stop_bars() = 0;

    // Runs `step` with the native webview. Asked on the event-loop thread it runs at once, before
    // this returns; asked from another thread it is posted to the loop. Fails only when the step
    // cannot be delivered (the webview is gone, or the backend has no native access).
    virtual Result<void> with_native(std::function<void(NativeWebview&)> step) = 0;

protected:
    Webview(Window& window, WebviewAttributes const& attributes);

    // For backends: the handlers of the attributes, with their defaults.
    bool decide_navigation(Url const& url, Gesture gesture);
    // Whether `url` is decided by the navigation handler in every frame, before its request.
    bool decided_in_every_frame(Url const& url) const;
    NewWindowResponse decide_new_window(Url const& url, NewWindowFeatures const& features, Gesture gesture);
    void report_page_load(PageLoadEvent const& event);
    void report_engine(EngineEvent const& event);
    // For backends: a command call from this webview's page, answered through `reply`.
    void dispatch_command(std::string name, Json args, CallOrigin origin, CommandReply reply);
    // For backends: a message text of the page bridge (bridge.h) from a page of `origin`; `send`
    // gets the reply text, now or later. A message without the right key is refused.
    void dispatch_bridge_message(std::string_view text, CallOrigin origin, std::function<void(std::string)> send);

private:
    Window& m_window;
    std::string m_label;
    NavigationHandler m_on_navigation;
    FrameIndependentUrls m_decide_in_every_frame;
    NewWindowHandler m_on_new_window;
    PageLoadHandler m_on_page_load;
    EngineHandler m_on_engine;
};

}  // namespace corvane
