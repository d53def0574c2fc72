// The mechanics of the web-process extension that the GTK backend loads into every web process of
// its context: it tells each page's view that it runs, puts each request that a page is about to
// send before the rules it is built with (gtk_request_gate.h, given by the application), and
// refuses what they refuse. It judges every page of the context, the title bar's too.
//
// The UI process's navigation policy decision does not say which frame navigates (WebKitGTK 2.50;
// https://bugs.webkit.org/show_bug.cgi?id=315275), and it sees navigations only, never a page's
// fetch, image or script. Here the engine shows every request that the page makes, with what it
// loads: measured on WebKitGTK 2.50.6, every request that reaches a WebKitWebPage's "send-request"
// carries Sec-Fetch-Dest "document" (with Sec-Fetch-Mode "navigate") when it loads the main frame's
// document, redirects included, and "iframe" when it loads a frame's: a frame's src, a link clicked
// in a frame, a form posted in a frame (POST) and a frame's reload all arrived as "iframe". The
// headers are set on secure (https) requests only; about:srcdoc frames send none, and a frame's
// plain-http navigation was blocked before any request (mixed content). A page's other requests
// arrive too, each with its kind: to a site path, fetch() and navigator.sendBeacon() as "empty"
// (no-cors, same-origin), new Image() as "image", a script element as "script", new Worker() as
// "worker" and a fetch inside a blob: worker as "empty"; from a sandboxed srcdoc frame an <img> as
// "image" and from a data: frame a fetch as "empty", both with Sec-Fetch-Site "cross-site". A
// <link rel=prefetch> made no request at all.
//
// A refused main-frame request is not sent: returning TRUE from "send-request" would commit an
// empty document (about:blank) in place of the page, so its URL is replaced by one of a scheme
// whose every request the UI process fails at once, and the UI process, told the refused URL when
// the rules ask for it, asks the navigation handler (which hands it to the default browser, or
// takes it as the sign-in). Any other refused request gets TRUE: the engine drops it, and the page
// sees it fail.
//
// It also holds the web process to its memory limit (the memory watch, below).
#include <fcntl.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/gtk_gate.h"
#include "shell/gtk/gtk_request_gate.h"

namespace corvane::gtk {
namespace {

// The context's secret of the UI process's own loads (gtk_gate.h); empty when none came, and then
// no request counts as one.
std::string g_app_load_token;

std::string_view header(SoupMessageHeaders* headers, char const* name) {
    char const* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::string_view(value) : std::string_view();
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected, gpointer) {
    char const* uri = webkit_uri_request_get_uri(request);
    if (!uri) return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    std::string const destination(header(headers, "Sec-Fetch-Dest"));
    bool const marked = !g_app_load_token.empty() && header(headers, k_app_load_header) == g_app_load_token;
    if (headers) soup_message_headers_remove(headers, k_app_load_header);
    RequestFacts const facts{uri, destination, marked && !redirected && destination == "document"};
    RequestVerdict const verdict = judge_request(facts);
    if (verdict == RequestVerdict::Send) return FALSE;
    if (destination != "document") return TRUE;
    std::string const refused = uri;
    webkit_uri_request_set_uri(request, k_refused_uri);
    if (verdict == RequestVerdict::RefuseNavigation) {
        WebKitUserMessage* message = webkit_user_message_new(k_refused_navigation_message,
                                                             g_variant_new_string(refused.c_str()));
        webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    }
    return FALSE;
}

// The memory watch. The process reads its own anonymous resident memory (what a page's script,
// heap and buffers take; not the engine's reserved address space, nor the shared libraries) and,
// past the limit, tells each of its pages' views, whose UI process ends it. The engine's own
// measurement reads the whole of /proc/self/smaps, 15 to 20 ms of CPU each time; /proc/self/statm
// is a few counters, microseconds, so it can be read often. It is read less often while the process
// is far from the limit: never later than memory growing at k_fastest_growth could reach it, and
// at least every k_longest_gap, so a page that grows at the pace of a bad leak (300 MB/s) is ended
// within about a second of passing the limit.
constexpr std::uint64_t k_fastest_growth = std::uint64_t{1} << 30;  // bytes per second
constexpr guint k_shortest_gap_ms = 1000;
constexpr guint k_longest_gap_ms = 5000;

struct MemoryWatch {
    std::uint64_t limit = 0;  // bytes
    int statm = -1;
    std::uint64_t page_size = 4096;
    std::vector<WebKitWebPage*> pages;  // not owned; each leaves as it is finalized
};

MemoryWatch g_watch;

// Resident anonymous bytes: statm's resident pages less those backed by a file or shared memory.
std::optional<std::uint64_t> anonymous_resident() {
    char text[256];
    ssize_t const n = pread(g_watch.statm, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    // The first three fields, in pages: size, resident, shared.
    std::uint64_t fields[3] = {};
    char* cursor = text;
    for (std::uint64_t& field : fields) {
        char* end = nullptr;
        field = std::strtoull(cursor, &end, 10);
        if (end == cursor) return std::nullopt;
        cursor = end;
    }
    std::uint64_t const resident = fields[1];
    std::uint64_t const shared = fields[2];
    if (shared > resident) return std::nullopt;
    return (resident - shared) * g_watch.page_size;
}

gboolean check_memory(gpointer);

void schedule_check(guint gap_ms) { g_timeout_add_full(G_PRIORITY_DEFAULT, gap_ms, &check_memory, nullptr, nullptr); }

gboolean check_memory(gpointer) {
    auto used = anonymous_resident();
    if (!used) return G_SOURCE_REMOVE;  // cannot be read here: the engine's own measurement remains
    if (*used >= g_watch.limit) {
        // Told again at each check until the process is ended.
        for (WebKitWebPage* page : g_watch.pages) {
            webkit_web_page_send_message_to_view(page, webkit_user_message_new(k_memory_limit_message, nullptr),
                                                 nullptr, nullptr, nullptr);
        }
        schedule_check(k_shortest_gap_ms);
        return G_SOURCE_REMOVE;
    }
    std::uint64_t const reach_ms = (g_watch.limit - *used) * 1000 / k_fastest_growth;
    schedule_check(static_cast<guint>(std::clamp<std::uint64_t>(reach_ms, k_shortest_gap_ms, k_longest_gap_ms)));
    return G_SOURCE_REMOVE;
}

void start_memory_watch(std::uint64_t limit_mib) {
    g_watch.statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (g_watch.statm < 0) return;
    g_watch.limit = limit_mib << 20;
    if (long const size = sysconf(_SC_PAGESIZE); size > 0) g_watch.page_size = static_cast<std::uint64_t>(size);
    schedule_check(k_shortest_gap_ms);
}

void forget_page(gpointer, GObject* page) { std::erase(g_watch.pages, reinterpret_cast<WebKitWebPage*>(page)); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    // Sent before the page loads anything: the view reads it before the page's first navigation
    // asks for a decision, which travels the same connection after it.
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(k_gate_loaded_message, nullptr), nullptr,
                                         nullptr, nullptr);
    g_watch.pages.push_back(page);
    g_object_weak_ref(G_OBJECT(page), &forget_page, nullptr);
}

}  // namespace
}  // namespace corvane::gtk

// The UI process gives a tuple as the initialization data: the context's secret of its own loads
// (a string) and the memory limit in MiB (a uint32).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant const* user_data) {
    g_signal_connect(extension, "page-created", G_CALLBACK(corvane::gtk::on_page_created), nullptr);
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(su)"))) {
        char const* token = nullptr;
        guint32 limit_mib = 0;
        g_variant_get(data, "(&su)", &token, &limit_mib);
        corvane::gtk::g_app_load_token = token;
        corvane::gtk::start_memory_watch(limit_mib);
    }
}
