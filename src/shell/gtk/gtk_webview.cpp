#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "platform/log/log.h"
#include "shell/bridge.h"
#include "shell/failure_page.h"
#include "shell/gtk/gtk_gate.h"
#include "shell/gtk/gtk_shell.h"

namespace corvane::gtk {
namespace {

std::optional<Url> view_url(WebKitWebView* view) {
    char const* uri = webkit_web_view_get_uri(view);
    return Url::parse(uri && *uri ? uri : "about:blank");
}

// The engine's user-gesture flag, with the count of presses that tells one click from the next.
// Measured on WebKitGTK 2.50.6 with one click whose handler calls window.open five times and sets
// timers: "create" reports a gesture for all five calls, for a microtask and for a timer 100 ms
// later, and a navigation from a 200 ms timer does too; a timer at 1.5 s or later reports none.
// window.open does not use the gesture up, so the flag alone says that a press came within about
// a second, not which one. The presses are counted as the widget gets them, before the engine
// does (its own handlers run after ours).
Gesture gesture_of(WebKitNavigationAction* action, std::uint64_t presses) {
    return Gesture{webkit_navigation_action_is_user_gesture(action) != FALSE, presses,
                   webkit_navigation_action_is_redirect(action) != FALSE};
}

// One line for the app's run, the first time a webview's navigation is judged without the
// extension that was handed to its process: a file that the engine could not load (empty,
// unreadable, of another build) says nothing else in the UI process.
void log_gate_not_running(std::string const& label) {
    static bool logged = false;
    if (std::exchange(logged, true)) return;
    log_line("[shell] the navigation gate is not running in the web process of `" + label +
             "`: its navigations are judged as top-level ones");
}

// A reply that the page is waiting for: answered exactly once, then released.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)),
                                                              context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;
    void send(std::string const& text) const {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

}  // namespace

// --- GtkNative ---

Result<std::string> GtkNative::user_agent() {
    WebKitSettings* settings = webkit_web_view_get_settings(m_webview.view());
    char const* agent = webkit_settings_get_user_agent(settings);
    if (!agent) return Error{"the web view has no user agent"};
    return std::string(agent);
}

Result<void> GtkNative::set_user_agent(std::string_view agent) {
    webkit_settings_set_user_agent(webkit_web_view_get_settings(m_webview.view()), std::string(agent).c_str());
    return success();
}

Result<bool> GtkNative::can_go_back() { return static_cast<bool>(webkit_web_view_can_go_back(m_webview.view())); }

Result<bool> GtkNative::can_go_forward() {
    return static_cast<bool>(webkit_web_view_can_go_forward(m_webview.view()));
}

Result<void> GtkNative::add_history_changed_handler(std::function<Result<void>(NativeWebview*)> handler) {
    history_handlers.push_back(std::move(handler));
    return success();
}

Result<void> GtkNative::navigate(Url const& url) { return m_webview.load(url.href()); }

// --- GtkShellWebview ---

GtkShellWebview::GtkShellWebview(GtkShellWindow& window, WebviewInit init)
    : Webview(window, init.attributes),
      m_window(window),
      m_zoom_hotkeys(init.attributes.zoom_hotkeys),
      m_browser_args(init.attributes.browser_args),
      m_native(*this) {
    m_content = webkit_user_content_manager_new();
    for (auto const& script : init.scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(
            script.source.c_str(),
            script.scope == FrameScope::MainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, user_script);
        webkit_user_script_unref(user_script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, k_handler_name, nullptr);
    g_signal_connect(m_content, (std::string("script-message-with-reply-received::") + k_handler_name).c_str(),
                     G_CALLBACK(&GtkShellWebview::on_message), this);

    WebKitSettings* settings = webkit_settings_new();
    if (init.attributes.user_agent) webkit_settings_set_user_agent(settings, init.attributes.user_agent->c_str());
    // Lets window.open without a user gesture reach "create", where the new-window handler answers
    // it; no window ever opens from there.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The app's own pages (the title bar) are small and mostly still: drawn without accelerated
    // compositing, a web process needs no GL stack and no compositing layers (about 60 MiB less)
    // and a small animation repaints only its own few pixels instead of recompositing the page
    // every frame. Remote pages keep the engine's default.
    if (init.attributes.page.kind == WebviewPage::Kind::App) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", window.backend().web_context(),
                                          "user-content-manager", m_content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(m_view);

    if (init.attributes.background_color) (void)set_background_color(init.attributes.background_color);

    GtkWidget* widget = GTK_WIDGET(m_view);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkShellWebview::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(&GtkShellWebview::on_create), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&GtkShellWebview::on_load_changed), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(&GtkShellWebview::on_load_failed), this);
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(&GtkShellWebview::on_user_message), this);
    // A page's element in full screen (a video player's button) fills its webview only. The
    // engine's default would put the whole window in full screen, the title bar still on top, and
    // a window closed that way would leave the screen's size as its own in the window-state file.
    auto keep_window = +[](WebKitWebView*, gpointer) -> gboolean { return TRUE; };
    g_signal_connect(m_view, "enter-fullscreen", G_CALLBACK(keep_window), nullptr);
    g_signal_connect(m_view, "leave-fullscreen", G_CALLBACK(keep_window), nullptr);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&GtkShellWebview::on_web_process_terminated),
                     this);
    g_signal_connect(m_view, "notify::is-web-process-responsive", G_CALLBACK(&GtkShellWebview::on_responsive),
                     this);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(&GtkShellWebview::on_button_press), this);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(&GtkShellWebview::on_button_release), this);
    g_signal_connect(widget, "motion-notify-event", G_CALLBACK(&GtkShellWebview::on_motion), this);
    g_signal_connect(widget, "key-press-event", G_CALLBACK(&GtkShellWebview::on_key_press), this);
    g_signal_connect(widget, "scroll-event", G_CALLBACK(&GtkShellWebview::on_scroll), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(&GtkShellWebview::on_destroy), this);
    m_history = webkit_web_view_get_back_forward_list(m_view);
    g_signal_connect(m_history, "changed", G_CALLBACK(&GtkShellWebview::on_history), this);
    start_watch();

    (void)set_bounds(init.bounds);
    gtk_widget_show(widget);
    window.backend().add_webview(this);

    WebviewPage const& page = init.attributes.page;
    if (page.kind == WebviewPage::Kind::App) {
        (void)load(asset_url(page.path).href());
    } else if (page.url && page.url->href() != "about:blank") {
        (void)load(page.url->href());
    }
    // A webview created with about:blank stays on the engine's empty page: the shell starts no
    // navigation for it.
}

GtkShellWebview::~GtkShellWebview() {
    m_window.backend().remove_webview(this);
    stop_watch();
    drop_probe();
    m_bars.reset();
    g_signal_handlers_disconnect_by_data(m_history, this);
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_content, this);
    webkit_user_content_manager_unregister_script_message_handler(m_content, k_handler_name);
    if (!m_destroyed) gtk_widget_destroy(GTK_WIDGET(m_view));
    g_object_unref(m_view);
    g_object_unref(m_content);
}

Result<void> GtkShellWebview::alive() const {
    if (m_destroyed) return Error{"webview `" + label() + "` has been destroyed"};
    return success();
}

// Every load that the app starts carries the context's mark for the extension, which lets only
// such a main-frame load through to the paths that no page may request (gtk_request_gate.h).
Result<void> GtkShellWebview::load(std::string const& uri) {
    if (auto r = alive(); !r) return r;
    m_asked_uri = uri;
    WebKitURIRequest* request = webkit_uri_request_new(uri.c_str());
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (headers && m_window.backend().gate_in_web_process()) {
        soup_message_headers_replace(headers, k_app_load_header, app_load_token().c_str());
    }
    webkit_web_view_load_request(m_view, request);
    g_object_unref(request);
    return success();
}

void GtkShellWebview::history_changed() {
    auto handlers = m_native.history_handlers;
    for (auto const& handler : handlers) (void)handler(&m_native);
}

// The navigation gate. The handler is for top-level navigations, and the engine tells a
// main-frame navigation from a frame's only in the web process, on https requests (see
// gtk_web_extension.cpp). So:
// - URLs whose verdict does not depend on the frame (decided_in_every_frame), and every URL that
//   is not https, are decided here, before any request, in whatever frame asks and at every
//   redirect;
// - an https navigation goes on, and the web process refuses it there if it loads the main frame
//   and the gate's rules refuse it, then tells on_user_message, which asks the handler;
// - without the web-process part, or before this webview's process has said that it runs there,
//   every navigation is judged here as a top-level one.
bool GtkShellWebview::decide_navigation_action(WebKitNavigationAction* action) {
    auto url = Url::parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (!url) return false;
    Gesture const gesture = gesture_of(action, m_presses);
    bool const judged_there = url->scheme() == "https" && !decided_in_every_frame(*url);
    if (judged_there && m_window.backend().gate_in_web_process() && !m_gate_loaded) log_gate_not_running(label());
    if (judged_there && m_gate_loaded) {
        // The web process may refuse it and ask the handler later, by URL alone: the gesture is
        // kept for that answer, for the few navigations that can be under way at once.
        m_passed_gestures.emplace_back(url->href(), gesture);
        if (m_passed_gestures.size() > 8) m_passed_gestures.erase(m_passed_gestures.begin());
        return true;
    }
    return decide_navigation(*url, gesture);
}

// The gesture of the navigation to `href` that decide_navigation_action let go on to the web
// process, taken out; none when it is not among the last few.
Gesture GtkShellWebview::take_passed_gesture(std::string const& href) {
    auto found = std::find_if(m_passed_gestures.rbegin(), m_passed_gestures.rend(),
                              [&](auto const& passed) { return passed.first == href; });
    if (found == m_passed_gestures.rend()) return Gesture{};
    Gesture const gesture = found->second;
    m_passed_gestures.erase(std::next(found).base());
    return gesture;
}

// The extension's words: it runs in this webview's process; a main-frame navigation that it
// refused (its request went nowhere, and the handler is asked now, as for any refused top-level
// navigation); or its process over the memory limit.
gboolean GtkShellWebview::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    std::string_view const name = webkit_user_message_get_name(message);
    if (name == k_memory_limit_message) {
        webview->end_over_memory_limit();
        return TRUE;
    }
    webview->heard_from_page();
    if (name == k_gate_loaded_message) {
        webview->m_gate_loaded = true;
        return TRUE;
    }
    if (name != k_refused_navigation_message) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
    if (auto url = Url::parse(g_variant_get_string(parameters, nullptr))) {
        (void)webview->decide_navigation(*url, webview->take_passed_gesture(url->href()));
    }
    return TRUE;
}

gboolean GtkShellWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (webview->decide_navigation_action(action)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    // Responses: the engine's default (show, or download what it cannot show). New-window actions:
    // the engine's default, which leads to "create".
    return FALSE;
}

GtkWidget* GtkShellWebview::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    // A URL that does not parse is denied without asking the handler. No popup is ever opened:
    // the only answer is deny.
    if (auto url = Url::parse(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
        (void)webview->decide_new_window(*url, NewWindowFeatures{}, gesture_of(action, webview->m_presses));
    }
    return nullptr;
}

void GtkShellWebview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    if (event == WEBKIT_LOAD_STARTED) webview->m_main_provisional = true;
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) webview->m_main_provisional = false;
    if (event == WEBKIT_LOAD_COMMITTED) {
        char const* uri = webkit_web_view_get_uri(view);
        webview->m_document_uri = std::string(uri ? uri : "");
        // The motion belonged to the document that has just gone.
        if (webview->m_bars) webview->m_bars->stop();
    }
    PageLoadEvent::Kind kind;
    if (event == WEBKIT_LOAD_COMMITTED) {
        kind = PageLoadEvent::Kind::Started;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        kind = PageLoadEvent::Kind::Finished;
    } else {
        return;
    }
    if (auto url = view_url(view)) webview->report_page_load(PageLoadEvent{kind, *url});
}

// The engine's own page for a failed load is its bare message in black on no background of its
// own: on a dark webview it cannot be read. This one says the same in the webview's colours. Loads
// that were stopped on purpose (cancelled, refused by the navigation gate, handed to the media
// player) show no page, as the engine's default does not either; nor does a main-frame load that
// the navigation gate refused in the web process: the webview stays on its page.
gboolean GtkShellWebview::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                         gpointer self) {
    if (is_refused_uri(failing_uri)) return TRUE;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR) {
        return FALSE;
    }
    auto* webview = static_cast<GtkShellWebview*>(self);
    std::string const page = failure_page(error->message ? error->message : "", webview->background());
    // Shown as the failing URI's page, so that reload and the history go back to that URI.
    webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, nullptr);
    return TRUE;
}

void GtkShellWebview::on_history(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    // A same-document navigation (history.pushState, a fragment) moves the document's URL within
    // its origin; a change to another origin is a new document, which its commit reports.
    if (!webview->m_main_provisional) {
        auto now = view_url(webview->m_view);
        auto document = webview->document_url();
        if (now && document && now->origin() == document->origin()) webview->m_document_uri = now->href();
    }
    webview->history_changed();
}

std::optional<Url> GtkShellWebview::document_url() const {
    if (!m_document_uri) return Url::parse("about:blank");
    return Url::parse(m_document_uri->empty() ? "about:blank" : *m_document_uri);
}

gboolean GtkShellWebview::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    webview->heard_from_page();
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "invalid bridge message");
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    std::string message = text;
    g_free(text);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The bridge lives only in main frames, so a message comes from the main frame's committed
    // document: during a navigation that is still the outgoing page, not the one being loaded.
    auto page = webview->document_url();
    CallOrigin origin = page ? origin_of(*page) : CallOrigin::remote(Url::parse("about:blank").value());
    webview->dispatch_bridge_message(message, std::move(origin),
                                     [pending](std::string const& reply_text) { pending->send(reply_text); });
    return TRUE;
}

Rgba GtkShellWebview::background() const {
    GdkRGBA color;
    webkit_web_view_get_background_color(m_view, &color);
    auto channel = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return Rgba{channel(color.red), channel(color.green), channel(color.blue), channel(color.alpha)};
}

void GtkShellWebview::on_destroy(GtkWidget*, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    webview->m_destroyed = true;
    if (webview->m_bars) webview->m_bars->stop();
    webview->stop_watch();
    webview->drop_probe();
    webview->m_window.backend().remove_webview(webview);
    // A page in an endless loop would keep its process running for seconds after the app.
    webkit_web_view_terminate_web_process(webview->m_view);
}

Result<void> GtkShellWebview::eval(std::string_view script) {
    if (auto r = alive(); !r) return r;
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return success();
}

Result<void> GtkShellWebview::navigate(Url const& url) { return load(url.href()); }

Result<Url> GtkShellWebview::url() const {
    if (auto r = alive(); !r) return r.error();
    auto url = view_url(m_view);
    if (!url) return Error{"the web view's URL does not parse"};
    return *url;
}

Result<void> GtkShellWebview::reload() {
    if (auto r = alive(); !r) return r;
    // NOTE: the engine reloads only a page of its history, and a view whose process ended before
    // its first page committed has none: its reload would do nothing, and the view stay blank for
    // good. Such a view loads the page it was asked for instead.
    if (!m_document_uri && m_asked_uri) return load(*m_asked_uri);
    webkit_web_view_reload(m_view);
    return success();
}

Result<void> GtkShellWebview::set_focus() {
    if (auto r = alive(); !r) return r;
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    return success();
}

Result<Rect> GtkShellWebview::bounds() const {
    if (auto r = alive(); !r) return r.error();
    return m_bounds;
}

Result<void> GtkShellWebview::set_bounds(Rect rect) {
    if (auto r = alive(); !r) return r;
    // GTK places widgets in logical pixels; the rectangle comes in physical ones.
    double scale = m_window.gdk_scale();
    int x = static_cast<int>(std::lround(rect.x / scale)), y = static_cast<int>(std::lround(rect.y / scale));
    int w = static_cast<int>(std::lround(rect.width / scale)), h = static_cast<int>(std::lround(rect.height / scale));
    GtkWidget* widget = GTK_WIDGET(m_view);
    GtkLayout* layout = GTK_LAYOUT(m_window.layout());
    if (gtk_widget_get_parent(widget) == GTK_WIDGET(layout)) {
        gtk_layout_move(layout, widget, x, y);
    } else {
        gtk_layout_put(layout, widget, x, y);
    }
    gtk_widget_set_size_request(widget, std::max(w, 0), std::max(h, 0));
    m_bounds = rect;
    return success();
}

Result<double> GtkShellWebview::zoom() const {
    if (auto r = alive(); !r) return r.error();
    return webkit_web_view_get_zoom_level(m_view);
}

Result<void> GtkShellWebview::set_zoom(double factor) {
    if (auto r = alive(); !r) return r;
    webkit_web_view_set_zoom_level(m_view, factor);
    return success();
}

Result<void> GtkShellWebview::set_background_color(std::optional<Rgba> color) {
    if (auto r = alive(); !r) return r;
    Rgba c = color.value_or(Rgba{255, 255, 255, 255});
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(m_view, &rgba);
    return success();
}

Result<void> GtkShellWebview::show_failure_page(std::string_view reason) {
    if (auto r = alive(); !r) return r;
    std::string const page = failure_page(reason, background());
    char const* uri = webkit_web_view_get_uri(m_view);
    webkit_web_view_load_alternate_html(m_view, page.c_str(), uri && *uri ? uri : "about:blank", nullptr);
    return success();
}

Result<void> GtkShellWebview::with_native(std::function<void(NativeWebview&)> step) {
    if (auto r = alive(); !r) return r;
    if (m_window.backend().on_loop_thread()) {
        step(m_native);
        return success();
    }
    App& app = m_window.app();
    app.post([&app, name = label(), step = std::move(step)] {
        if (auto* webview = dynamic_cast<GtkShellWebview*>(app.get_webview(name))) step(webview->m_native);
    });
    return success();
}

}  // namespace corvane::gtk
