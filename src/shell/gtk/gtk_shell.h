#pragma once
// Internal to the GTK backend: the classes behind Backend, Window and Webview.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/webview.h"
#include "shell/window.h"
#include "shell/zoom_steps.h"

namespace corvane::gtk {

class GtkShellWindow;
class GtkShellWebview;

// The web-process extension (gtk_extension_loader.cpp): loads it into the context's web processes
// when it is found, with the memory limit that it holds each of them to, and registers the scheme
// that its refused requests go to. True when the file was found; whether it runs, each page's
// process says (k_gate_loaded_message).
bool install_navigation_gate(WebKitWebContext* context, guint memory_limit_mib);
// Whether install_navigation_gate will find the web-process part.
bool web_extension_found();
// The context's secret that marks the UI process's own loads for the extension (gtk_gate.h).
std::string const& app_load_token();
// Whether a failing load's URI is where the gate sent a refused main-frame request.
bool is_refused_uri(char const* uri);

// After a window's layout has placed its webviews: each one the pointer is no longer over hears
// that it has left (gtk_hover_leave.cpp). A "size-allocate" handler of the layout.
void leave_webviews_off_pointer(GtkWidget* layout, GdkRectangle* allocation, gpointer window);

// The name under which the page bridge posts its messages (window.webkit.messageHandlers.<name>).
inline constexpr char k_handler_name[] = "corvane";

// A press of a mouse button on one of a window's webviews, kept so that a later
// plugin:window|start_dragging can start the move from it.
struct PointerPress {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
};

class GtkShellBackend final : public Backend {
public:
    GtkShellBackend() = default;
    ~GtkShellBackend() override;

    Result<void> init(App& app) override;
    Result<std::unique_ptr<Window>> create_window(App& app, WindowAttributes const& attributes) override;
    std::vector<Monitor> monitors() const override;
    void run_loop(std::function<void()> ready) override;
    void quit() override;
    void post(std::function<void()> task) override;
    bool on_loop_thread() const override { return std::this_thread::get_id() == m_loop_thread; }
    Result<void> watch_readable(int fd, std::function<void()> on_readable) override;
    std::string bridge_transport() const override;

    WebKitWebContext* web_context() const { return m_context; }
    App& app() const { return *m_app; }
    // The connection to the display is gone: the exit event, then the end with status 0.
    [[noreturn]] void display_lost();
    // The extension was found and handed to the web processes (gtk_web_extension.cpp); each
    // webview counts on it once its own process has said that it runs.
    bool gate_in_web_process() const { return m_gate_in_web_process; }
    // The live webviews, whose web processes end with the app.
    void add_webview(GtkShellWebview* webview) { m_webviews.insert(webview); }
    void remove_webview(GtkShellWebview* webview) { m_webviews.erase(webview); }
    // Ends every web process of the app at once, even one whose page does not answer (it would
    // otherwise run on for seconds after the app); nothing is reported of them any more.
    void end_web_processes();
    bool ending() const { return m_ending; }

private:
    static void serve_request(WebKitURISchemeRequest* request, gpointer self);
    // Termination signals and the loss of the display end the process through the exit event.
    void watch_for_the_end();
    App* m_app = nullptr;
    WebKitWebContext* m_context = nullptr;  // owned
    std::thread::id m_loop_thread;
    bool m_gate_in_web_process = false;
    std::set<GtkShellWebview*> m_webviews;
    bool m_ending = false;
};

class GtkShellWindow final : public Window {
public:
    GtkShellWindow(GtkShellBackend& backend, App& app, WindowAttributes const& attributes);
    ~GtkShellWindow() override;

    GtkShellBackend& backend() const { return m_backend; }
    GtkWidget* layout() const { return m_layout; }
    int gdk_scale() const;
    // The press (or, with nothing, the release) of a mouse button on one of the window's webviews.
    void note_press(std::optional<PointerPress> press);
    // The pointer moved over one of the window's webviews; starts an asked-for move once it has
    // gone past the drag threshold with the button still down.
    void note_motion(GdkEventMotion const& motion);
    // A press of the first button on the window's outer border starts a resize there, as the frame
    // of a decorated window would; true when it did. Not on the app's own pages (start_dragging).
    bool begin_edge_resize(PointerPress const& press);
    // The pointer has left every webview, whatever the display says (gtk_hover_leave.cpp).
    void leave_webviews();
    std::optional<Rgba> background() const { return m_background; }

    Result<std::string> title() const override;
    Result<void> set_title(std::string_view title) override;
    Result<PhysicalSize> inner_size() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<void> set_inner_size(PhysicalSize size) override;
    Result<void> set_min_inner_size(std::optional<LogicalSize> size) override;
    Result<PhysicalPosition> outer_position() const override;
    Result<void> set_outer_position(PhysicalPosition position) override;
    Result<double> scale_factor() const override;
    Result<void> center() override;
    Result<void> set_resizable(bool resizable) override;
    Result<void> set_decorations(bool decorations) override;
    Result<void> set_background_color(std::optional<Rgba> color) override;
    Result<void> set_icon(RgbaImage const& icon) override;
    Result<bool> is_visible() const override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<bool> is_focused() const override;
    Result<void> set_focus() override;
    Result<bool> is_minimized() const override;
    Result<void> minimize() override;
    Result<void> unminimize() override;
    Result<bool> is_maximized() const override;
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    Result<void> start_dragging() override;
    Result<void> close() override;

protected:
    Result<std::unique_ptr<Webview>> create_child(WebviewInit init) override;

private:
    Result<void> alive() const;
    bool maximized_now() const;
    std::optional<GdkWindowEdge> resize_edge(PointerPress const& press) const;
    bool on_app_page(PointerPress const& press) const;
    bool past_drag_threshold() const;
    void begin_drag(guint32 time);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_child_button(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
    // A move, when the window stands somewhere else than last told.
    void report_position();
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_active(GObject*, GParamSpec*, gpointer self);
    static void on_scale(GObject*, GParamSpec*, gpointer self);
    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);

    GtkShellBackend& m_backend;
    GtkWindow* m_window = nullptr;  // a reference of ours, released after the signals are disconnected
    GtkWidget* m_layout = nullptr;
    bool m_destroyed = false;
    bool m_minimized = false;
    bool m_maximized = false;
    bool m_unminimize_asked = false;  // since the last state event
    bool m_maximize_asked = false;  // what was asked for last, for a window not yet realized
    std::set<Webview const*> m_app_pages;  // the children that show the app's own pages (WebviewPage::Kind::App)
    std::optional<PhysicalSize> m_last_size;
    std::optional<PhysicalPosition> m_last_position;
    bool m_placed = false;  // the window manager has mapped the window where it placed it
    std::optional<Rgba> m_background;
    std::optional<PointerPress> m_press;  // the button held down now, if any
    gint m_pointer_x = 0, m_pointer_y = 0;  // where the pointer is, while m_press is held
    guint32 m_pointer_time = 0;
    bool m_drag_asked = false;  // start_dragging came for m_press; the move waits for the pointer to go
};

class GtkShellWebview;

// Draws a page's BarsMotion over its web view: after the view's own drawing, invalidating only the
// box, from a timer that wakes once a step. The web engine does nothing for it.
class BarsOverlay {
public:
    explicit BarsOverlay(WebKitWebView* view);
    ~BarsOverlay();
    BarsOverlay(BarsOverlay const&) = delete;
    BarsOverlay& operator=(BarsOverlay const&) = delete;

    void play(BarsMotion motion);
    void stop();

private:
    std::int64_t step_now() const;
    void schedule();
    void invalidate() const;
    static gboolean on_tick(gpointer self);
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);

    WebKitWebView* m_view;  // outlives the overlay
    gulong m_draw_handler = 0;
    std::optional<BarsMotion> m_motion;
    gint64 m_origin_us = 0;  // the motion's start on the monotonic clock
    std::int64_t m_step = 0;  // the step drawn
    guint m_timer = 0;
};

class GtkNative final : public NativeWebview {
public:
    explicit GtkNative(GtkShellWebview& webview) : m_webview(webview) {}
    Result<std::string> user_agent() override;
    Result<void> set_user_agent(std::string_view user_agent) override;
    Result<bool> can_go_back() override;
    Result<bool> can_go_forward() override;
    Result<void> add_history_changed_handler(std::function<Result<void>(NativeWebview*)> handler) override;
    Result<void> navigate(Url const& url) override;

    std::vector<std::function<Result<void>(NativeWebview*)>> history_handlers;

private:
    GtkShellWebview& m_webview;
};

class GtkShellWebview final : public Webview {
public:
    GtkShellWebview(GtkShellWindow& window, WebviewInit init);
    ~GtkShellWebview() override;

    WebKitWebView* view() const { return m_view; }
    Result<void> load(std::string const& uri);
    void history_changed();

    Result<void> eval(std::string_view script) override;
    Result<void> navigate(Url const& url) override;
    Result<Url> url() const override;
    Result<void> reload() override;
    Result<void> set_focus() override;
    Result<Rect> bounds() const override;
    Result<void> set_bounds(Rect bounds) override;
    Result<double> zoom() const override;
    Result<void> set_zoom(double factor) override;
    Result<void> set_background_color(std::optional<Rgba> color) override;
    Result<void> show_failure_page(std::string_view reason) override;
    Result<void> end_engine() override;
    Result<void> check_engine() override;
    Result<void> play_bars(BarsMotion motion) override;
    Result<void> stop_bars() override;
    Result<void> with_native(std::function<void(NativeWebview&)> step) override;

private:
    Result<void> alive() const;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    bool decide_navigation_action(WebKitNavigationAction* action);
    Gesture take_passed_gesture(std::string const& href);
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer self);
    static void on_history(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self);
    std::optional<Url> document_url() const;
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void on_responsive(GObject*, GParamSpec*, gpointer self);
    static void on_probe_answer(GObject* source, GAsyncResult* result, gpointer probe);
    static gboolean on_probe_timeout(gpointer probe);
    // Reports a change of whether the web process answers.
    void set_responsive(bool responsive);
    void drop_probe();
    // The periodic check_engine (gtk_engine_watch.cpp).
    void start_watch();
    // Something came that only a running page sends (a bridge call, a word of the web-process
    // part): the periodic check need not ask for an answer soon.
    void heard_from_page() { m_heard_at = g_get_monotonic_time(); }
    // The web-process part's word that its process passed the memory limit: the process is ended,
    // and its end reported as over the limit.
    void end_over_memory_limit();
    static gboolean on_watch(gpointer self);
    void stop_watch();
    Rgba background() const;

    GtkShellWindow& m_window;
    WebKitWebView* m_view = nullptr;                  // a reference of ours
    WebKitUserContentManager* m_content = nullptr;    // a reference of ours
    WebKitBackForwardList* m_history = nullptr;       // owned by the view
    Switch m_zoom_hotkeys = Switch::Off;
    ZoomScroll m_zoom_scroll;  // Ctrl with a touchpad's scrolling
    std::optional<std::string> m_browser_args;        // recorded; WebKitGTK takes no engine switches
    Rect m_bounds;
    bool m_destroyed = false;
    bool m_main_provisional = false;           // a main-frame load has started and not committed
    std::uint64_t m_presses = 0;               // mouse button and key presses so far (see gesture_of)
    // Navigations let go on to the web process's part of the gate, with their gestures.
    std::vector<std::pair<std::string, Gesture>> m_passed_gestures;
    // The web process of this webview has said that the extension runs in it; until then, and
    // again after that process has ended, the UI process judges every navigation alone.
    bool m_gate_loaded = false;
    // The URL of the document that the page bridge's calls come from: the committed one, kept
    // apart from the view's URI, which moves to a new navigation's URL before it commits.
    std::optional<std::string> m_document_uri;
    std::optional<std::string> m_asked_uri;  // the last page asked for (load)
    GtkNative m_native;
    std::unique_ptr<BarsOverlay> m_bars;  // made at the page's first motion
    bool m_unresponsive = false;  // as last reported
    // A check_engine under way: its script and its timer. The script's answer may come after the
    // webview is gone; it then finds `webview` empty.
    struct EngineProbe {
        GtkShellWebview* webview = nullptr;
        guint timer = 0;
    };
    std::shared_ptr<EngineProbe> m_probe;
    guint m_watch = 0;  // the periodic check_engine
    gint64 m_heard_at = 0;  // see heard_from_page; monotonic µs
    bool m_over_memory_limit = false;  // ended by end_over_memory_limit, its end not yet reported
};

}  // namespace corvane::gtk
