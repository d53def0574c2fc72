#include <memory>
#include <utility>

#include "shell/gtk/gtk_shell.h"

// The watch over a webview's web process: its end is reported, and whether it answers. The engine
// says that a process does not answer only after input to its page, so a page that hangs while
// nobody touches the window (a song playing) is found by asking the process for an answer.

namespace corvane::gtk {
namespace {

// How long check_engine waits for an answer: the engine's own limit for an answer to input.
constexpr guint k_probe_ms = 3000;
// How often a webview asks its process for an answer on its own. The engine looks only after input
// to the page, so a page that hangs while nobody touches the window (a song playing) would
// otherwise never be reported. One tiny script every few seconds costs nothing measurable
// (bench/README.md).
constexpr guint k_watch_s = 5;
// A page heard from this recently is not asked: it ran a moment ago. Short enough that a page that
// hangs right after it was heard is still found within k_quiet_s + k_watch_s + k_probe_ms, 10 s.
constexpr gint64 k_quiet_s = k_watch_s - k_probe_ms / 1000;

}  // namespace

void GtkShellWebview::start_watch() { m_watch = g_timeout_add_seconds(k_watch_s, &GtkShellWebview::on_watch, this); }

void GtkShellWebview::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    // A new process says again whether the extension runs in it.
    webview->m_gate_loaded = false;
    if (webview->m_bars) webview->m_bars->stop();
    webview->drop_probe();
    webview->m_unresponsive = false;
    bool const over_limit = std::exchange(webview->m_over_memory_limit, false);
    if (webview->m_destroyed || webview->m_window.backend().ending()) return;
    char const* why = over_limit || reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED                           ? "crashed"
                                                                                       : "was ended";
    webview->report_engine(EngineEvent{EngineEvent::Kind::Ended, why});
}

void GtkShellWebview::on_responsive(GObject*, GParamSpec*, gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    webview->set_responsive(webkit_web_view_get_is_web_process_responsive(webview->m_view) != FALSE);
}

void GtkShellWebview::set_responsive(bool responsive) {
    if (responsive != m_unresponsive) return;
    m_unresponsive = !responsive;
    if (m_destroyed || m_window.backend().ending()) return;
    report_engine(EngineEvent{responsive ? EngineEvent::Kind::Responsive : EngineEvent::Kind::Unresponsive, {}});
}

gboolean GtkShellWebview::on_watch(gpointer self) {
    auto* webview = static_cast<GtkShellWebview*>(self);
    if (webview->m_destroyed || webview->m_window.backend().ending()) return G_SOURCE_CONTINUE;
    if (g_get_monotonic_time() - webview->m_heard_at < k_quiet_s * G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
    (void)webview->check_engine();
    return G_SOURCE_CONTINUE;
}

// The engine reports the end ("web-process-terminated") before it returns.
void GtkShellWebview::end_over_memory_limit() {
    if (m_destroyed || m_window.backend().ending()) return;
    m_over_memory_limit = true;
    webkit_web_view_terminate_web_process(m_view);
}

void GtkShellWebview::stop_watch() {
    if (m_watch) g_source_remove(m_watch);
    m_watch = 0;
}

void GtkShellWebview::drop_probe() {
    if (!m_probe) return;
    if (m_probe->timer) g_source_remove(m_probe->timer);
    m_probe->timer = 0;
    m_probe->webview = nullptr;
    m_probe.reset();
}

void GtkShellWebview::on_probe_answer(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<EngineProbe>> probe(static_cast<std::shared_ptr<EngineProbe>*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
        g_object_unref(value);
    }
    if (error) g_error_free(error);
    GtkShellWebview* webview = (*probe)->webview;
    if (!webview) return;
    webview->drop_probe();
    webview->set_responsive(true);
}

gboolean GtkShellWebview::on_probe_timeout(gpointer data) {
    auto* probe = static_cast<EngineProbe*>(data);
    probe->timer = 0;
    // The probe stays: its late answer says the process answers again.
    if (probe->webview) probe->webview->set_responsive(false);
    return G_SOURCE_REMOVE;
}

// The engine reports the end ("web-process-terminated") before it returns.
Result<void> GtkShellWebview::end_engine() {
    if (auto r = alive(); !r) return r;
    webkit_web_view_terminate_web_process(m_view);
    return success();
}

Result<void> GtkShellWebview::check_engine() {
    if (auto r = alive(); !r) return r;
    if (m_probe) return success();  // one under way already
    m_probe = std::make_shared<EngineProbe>();
    m_probe->webview = this;
    webkit_web_view_evaluate_javascript(m_view, "0", 1, nullptr, nullptr, nullptr, &GtkShellWebview::on_probe_answer,
                                        new std::shared_ptr<EngineProbe>(m_probe));
    m_probe->timer = g_timeout_add(k_probe_ms, &GtkShellWebview::on_probe_timeout, m_probe.get());
    return success();
}

}  // namespace corvane::gtk
