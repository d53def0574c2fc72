#include "shell/gtk/gtk_backend.h"

#include <gdk/gdk.h>
#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <libsoup/soup.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>

#include "dev_trust.h"
#include "platform/log/log.h"
#include "platform/os/end_signals.h"
#include "platform/thread/thread.h"
#include "shell/bridge.h"
#include "shell/gtk/gtk_shell.h"

namespace corvane {

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<gtk::GtkShellBackend>(); }

namespace gtk {
namespace {

std::string data_dir(char const* base, std::string const& identifier) {
    gchar* path = g_build_filename(base, identifier.c_str(), "webkit", nullptr);
    std::string out = path;
    g_free(path);
    return out;
}

// Test and demo builds only: trust the build's own certificate for the site host. Production
// builds compile an empty certificate and trust nothing beyond the system's store.
void trust_dev_certificate(WebKitWebContext* context) {
    if (sizeof(k_dev_trust_pem) <= 1 || sizeof(k_dev_trust_host) <= 1) return;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(k_dev_trust_pem, -1, &error);
    if (!certificate) {
        log_line(std::string("[shell] the development certificate does not load (") + error->message + ")");
        g_error_free(error);
        return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, k_dev_trust_host);
    g_object_unref(certificate);
}

// The web processes' memory limit, in MiB. A music site's page runs in a few hundred MiB even after
// hours of playing; one that grows past 3 GiB is leaking without end (such a page grew at 300 MB/s),
// and is ended before it takes the desktop's memory: the site then loads the page again. 3 GiB is
// also where the engine's own pressure handling is reckoned from by default (its conservative and
// strict steps at a third and a half of it), so that stays as it was. Test and demo builds take a
// smaller one from CORVANE_DEV_WEB_MEMORY_LIMIT_MIB, so that a test's allocating page cannot take
// the machine.
constexpr guint k_web_memory_limit_mib = 3072;
// How often a web process measures itself against the limit when the app's web-process part is
// missing (a sanitizer build). The engine's default, 30 s, is long enough for such a page to take
// 9 GB more; 5 s lets it take at most 1.5 GB past the limit, so it is ended before the kernel's
// own killer steps in on a desktop of 8 GB. The engine's measurement is not free: 15 to 20 ms of a
// web process's CPU each, as much as the title bar's process otherwise spends in a minute
// (bench/README.md). With the web-process part, that part holds the limit at a fraction of the
// cost (gtk_web_extension.cpp) and the engine measures at its default pace, as a second guard.
constexpr double k_web_memory_poll_s = 5.0;

guint web_memory_limit_mib() {
    if (sizeof(k_dev_trust_pem) <= 1) return k_web_memory_limit_mib;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read as the backend is made, on the main thread.
    char const* text = std::getenv("CORVANE_DEV_WEB_MEMORY_LIMIT_MIB");
    if (!text || !*text) return k_web_memory_limit_mib;
    char* end = nullptr;
    unsigned long const mib = std::strtoul(text, &end, 10);
    if (*end || mib < 64 || mib > k_web_memory_limit_mib) {
        log_line("[shell] CORVANE_DEV_WEB_MEMORY_LIMIT_MIB is not a number from 64 to 3072; ignored");
        return k_web_memory_limit_mib;
    }
    return static_cast<guint>(mib);
}

// Given to the context as it is made, before any web process starts.
WebKitMemoryPressureSettings* web_memory_settings(guint limit_mib, bool watched) {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
    // Ended at the limit itself; the engine's default (0) never ends a process.
    webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
    if (!watched) webkit_memory_pressure_settings_set_poll_interval(settings, k_web_memory_poll_s);
    return settings;
}

// NOTE: with no session bus named in the environment (a bare X session, a kiosk, a test box),
// GLib and the accessibility bridge start one for the process the first time anything asks for
// it (dbus-launch, from the asking thread), and the bus's daemon and the services it starts (the
// accessibility bus and its registry) outlive the app. Started from a thread that holds the end
// signals they would hold them too and ignore a logout's SIGTERM. So the bus is asked for here
// first, before GTK and the web engine ask, from a thread that takes the signals as programs
// usually do: the daemon starts with the default set, and everything it starts gets that set.
// Later askers share the connection (or, through libdbus, find the daemon by the display). The
// engine's own helpers are still started from the main thread and hold them (end_signals.h).
void connect_session_bus_unheld() {
    char const* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;  // a bus of the session's: its daemon is not ours
    (void)run_on_thread("session-bus", DEFAULT_THREAD_STACK, [] {
        EndSignalsReleased const released;
        // Kept for the life of the process: GLib holds the shared connection only while someone
        // does. A failure here is met again, and handled, by whoever needs the bus later.
        static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        (void)bus;
    });
}

}  // namespace

GtkShellBackend::~GtkShellBackend() {
    if (m_context) g_object_unref(m_context);
}

Result<void> GtkShellBackend::init(App& app) {
    m_app = &app;
    m_loop_thread = std::this_thread::get_id();
    connect_session_bus_unheld();
    // The windows' WM_CLASS (name and class) on X11 and application id on Wayland are the
    // identifier, the name of the desktop entry: docks group the window with the entry and take its
    // icon from it, and on Wayland the application id is the only way they find that icon. GTK
    // would take the program's name ("corvane", "Corvane"). Both are read as a window is made; the
    // name goes first, since GTK's start derives the class from it (capitalized), and the class
    // after that start.
    std::string const& identifier = app.context().config.identifier;
    if (!identifier.empty()) g_set_prgname(identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return Error{"failed to initialize GTK (no display available?)"};
    if (!identifier.empty()) gdk_set_program_class(identifier.c_str());

    // Cookies and storage of the site persist under the identifier, like the window state.
    std::string data = data_dir(g_get_user_data_dir(), identifier.empty() ? "corvane" : identifier);
    std::string cache = data_dir(g_get_user_cache_dir(), identifier.empty() ? "corvane" : identifier);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    guint const memory_limit_mib = web_memory_limit_mib();
    WebKitMemoryPressureSettings* memory = web_memory_settings(memory_limit_mib, web_extension_found());
    m_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(manager);

    gchar* cookies = g_build_filename(data.c_str(), "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(m_context), cookies,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);

    // The asset scheme: local (remote pages cannot load it) and secure (its pages are secure
    // contexts, like https ones).
    std::string scheme(k_asset_scheme);
    webkit_web_context_register_uri_scheme(m_context, scheme.c_str(), &GtkShellBackend::serve_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

    trust_dev_certificate(m_context);
    m_gate_in_web_process = install_navigation_gate(m_context, memory_limit_mib);
    return success();
}

void GtkShellBackend::serve_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkShellBackend*>(self);
    auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
    AssetResponse answer = url && is_asset_url(*url)
                               ? serve_asset(backend->app().context(), url->path())
                               : asset_not_found();

    // The bytes stay where they are (the table lives as long as the process); no copy.
    GInputStream* stream = g_memory_input_stream_new_from_data(answer.body.data(),
                                                               static_cast<gssize>(answer.body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    g_object_unref(stream);
    std::string reason(answer.reason);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason.c_str());
    // The response's content type takes the bare media type; the full text (with its charset)
    // goes into the headers.
    std::string media_type = answer.content_type.substr(0, answer.content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    if (answer.csp) soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

Result<std::unique_ptr<Window>> GtkShellBackend::create_window(App& app, WindowAttributes const& attributes) {
    if (!m_context) return Error{"create window: the GTK backend is not initialized"};
    return std::unique_ptr<Window>(std::make_unique<GtkShellWindow>(*this, app, attributes));
}

std::vector<Monitor> GtkShellBackend::monitors() const {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        char const* model = gdk_monitor_get_model(monitor);
        out.push_back({model ? model : "", {area.x * scale, area.y * scale, static_cast<std::uint32_t>(area.width * scale),
                                            static_cast<std::uint32_t>(area.height * scale)},
                       static_cast<double>(scale)});
    }
    return out;
}

namespace {

struct Task {
    std::function<void()> run;
};

gboolean run_task(gpointer data) {
    static_cast<Task*>(data)->run();
    return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<Task*>(data); }

gboolean run_watch(gint, GIOCondition, gpointer data) {
    static_cast<Task*>(data)->run();
    return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> GtkShellBackend::watch_readable(int fd, std::function<void()> on_readable) {
    g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, &run_watch, new Task{std::move(on_readable)}, &drop_task);
    return success();
}

namespace {

// A polite end asked by the system: logout or `kill` (SIGTERM), Ctrl+C in a terminal (SIGINT),
// the terminal gone (SIGHUP). Each is taken as the system closing the window, so the process ends
// the way a close by the user ends it: the exit event, the window state saved, status 0.
gboolean on_end_signal(gpointer self) {
    static_cast<GtkShellBackend*>(self)->app().close_by_system();
    return G_SOURCE_CONTINUE;
}

gboolean on_end_signal_once(gpointer self) {
    on_end_signal(self);
    return G_SOURCE_REMOVE;
}

// The end signals are held in every thread (platform/os/end_signals.h); those that came while they
// were held, from the first line of main() on, are read here once the loop runs.
gboolean on_held_end_signal(gint fd, GIOCondition, gpointer self) {
    signalfd_siginfo info;
    bool ended = false;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) ended = true;
    if (ended) on_end_signal(self);
    return G_SOURCE_CONTINUE;
}

#ifdef GDK_WINDOWING_X11
// The backend whose display an X I/O error ends: Xlib's handler has no data pointer.
GtkShellBackend* g_display_owner = nullptr;

// GDK's own handler of a lost X connection ends the process with status 1 at once, before anything
// of the application hears of it. Xlib's rule is that this handler does not return.
int on_x_connection_lost(Display*) {
    if (g_display_owner) g_display_owner->display_lost();
    std::_Exit(0);
}

void watch_x_connection(GdkDisplay* display, GtkShellBackend* backend) {
    if (!GDK_IS_X11_DISPLAY(display)) return;
    g_display_owner = backend;
    XSetIOErrorHandler(&on_x_connection_lost);
}
#else
// Other displays report their loss through GdkDisplay's "closed" alone.
void watch_x_connection(GdkDisplay*, GtkShellBackend*) {}
#endif

void on_display_closed(GdkDisplay*, gboolean is_error, gpointer self) {
    if (is_error) static_cast<GtkShellBackend*>(self)->display_lost();
}

}  // namespace

// NOTE: a lost display ends the process with status 0, as a close would, after the exit event
// has saved the window state as the window's last events left it: the display is gone, so
// nothing can be asked of the window any more.
void GtkShellBackend::display_lost() {
    static bool ending = false;  // the exit event may itself meet the dead connection
    if (ending) std::_Exit(0);
    ending = true;
    end_web_processes();
    m_app->end_now(0);
}

void GtkShellBackend::end_web_processes() {
    m_ending = true;
    for (GtkShellWebview* webview : m_webviews) webkit_web_view_terminate_web_process(webview->view());
}

void GtkShellBackend::watch_for_the_end() {
    // The handlers serve the threads that do not hold the signals: those a library started before
    // main(), and the launcher's while it starts the user's browser. Every other thread holds them
    // for the signalfd.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &on_end_signal, this);
    // A signal noted before the handlers above replaced the early one: the loop ends at its first
    // turn, before the ready task (posted after this) sets anything up.
    if (g_end_signal_noted) g_idle_add_full(G_PRIORITY_DEFAULT, &on_end_signal_once, this, nullptr);
    sigset_t const held = end_signal_set();
    if (int const fd = signalfd(-1, &held, SFD_NONBLOCK | SFD_CLOEXEC); fd >= 0) {
        g_unix_fd_add(fd, G_IO_IN, &on_held_end_signal, this);
    } else {
        // Without it a signal would wait unseen: let them through to the handlers instead (the
        // engine's helper processes started from here on take them as well).
        pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    g_signal_connect(display, "closed", G_CALLBACK(&on_display_closed), this);
    watch_x_connection(display, this);
}

void GtkShellBackend::run_loop(std::function<void()> ready) {
    watch_for_the_end();
    post(std::move(ready));
    gtk_main();
    end_web_processes();
}

void GtkShellBackend::quit() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkShellBackend::post(std::function<void()> task) {
    // g_idle_add_full attaches to the default main context and wakes it: safe from any thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task{std::move(task)}, &drop_task);
}

std::string GtkShellBackend::bridge_transport() const {
    // Bound now, at document start, so that a page script replacing postMessage later cannot see
    // the messages.
    return std::string("(() => { const h = window.webkit.messageHandlers.") + k_handler_name +
           "; return h.postMessage.bind(h); })()";
}

}  // namespace gtk
}  // namespace corvane
