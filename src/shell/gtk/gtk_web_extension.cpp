// The web-process part of the site webview's navigation gate: a WebKit web-process extension that
// the GTK backend loads into every web process of its context. It judges every page of the
// context by the site's rules, the title bar's too, which never leaves the app's own scheme.
//
// The UI process's navigation policy decision does not say which frame navigates (WebKitGTK 2.50;
// https://bugs.webkit.org/show_bug.cgi?id=315275), while the navigation handler is for top-level
// navigations only. Here the engine does say it: measured on WebKitGTK 2.50.6, every request that
// reaches a WebKitWebPage's "send-request" carries Sec-Fetch-Dest "document" (with Sec-Fetch-Mode
// "navigate") when it loads the main frame's document, redirects included, and "iframe" when it
// loads a frame's: a frame's src, a link clicked in a frame, a form posted in a frame (POST) and a
// frame's reload all arrived as "iframe". The headers are set on secure (https) requests only;
// about:srcdoc frames send none, and a frame's plain-http navigation was blocked before any request
// (mixed content). So this part judges https main-frame requests, and the UI process decides
// everything else before the request, in whatever frame asks.
//
// The judgement is the allow-list and the two path predicates, pure functions built into this
// library too. A refused main-frame request is not sent: returning TRUE from "send-request" would
// commit an empty document (about:blank) in place of the page, so its URL is replaced by one of a
// scheme whose every request the UI process fails at once, and the UI process, told the refused
// URL, asks the navigation handler (which hands it to the default browser, or takes it as the
// sign-in). This can go when the UI process's navigation action says which frame navigates.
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

#include "handoff/site_paths.h"
#include "main/link_policy.h"
#include "main/settings.h"
#include "platform/url/url.h"
#include "presence/site.h"
#include "shell/gtk/gtk_gate.h"

namespace corvane::gtk {
namespace {

// Whether the gate refuses `url` as the main frame's document: the sign-in path always (the UI
// process intercepts it before its request; this is the same rule at the last moment), the claim
// path never here (the UI process lets only the expected claim go on), anything else by the
// allow-list.
bool refused_for_main_frame(Url const& url) {
    std::string_view const site = site_host();
    if (is_sign_in_url(url, site)) return true;
    if (is_claim_url(url, site)) return false;
    return !is_allowed_url(url, LinkPolicyHosts{site, DISCORD_WEB_HOST});
}

bool loads_main_frame(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (!headers) return false;
    char const* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest");
    return dest && std::string_view(dest) == "document";
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    char const* uri = webkit_uri_request_get_uri(request);
    if (!uri || !std::string_view(uri).starts_with("https:") || !loads_main_frame(request)) return FALSE;
    auto url = Url::parse(uri);
    if (url && !refused_for_main_frame(*url)) return FALSE;
    webkit_uri_request_set_uri(request, k_refused_uri);
    if (url) {
        WebKitUserMessage* message =
            webkit_user_message_new(k_refused_navigation_message, g_variant_new_string(url->href().c_str()));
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
    g_watch.pages.push_back(page);
    g_object_weak_ref(G_OBJECT(page), &forget_page, nullptr);
}

}  // namespace
}  // namespace corvane::gtk

// The UI process gives the memory limit in MiB (a uint32) as the initialization data.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant const* data) {
    g_signal_connect(extension, "page-created", G_CALLBACK(corvane::gtk::on_page_created), nullptr);
    auto* value = const_cast<GVariant*>(data);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        corvane::gtk::start_memory_watch(g_variant_get_uint32(value));
    }
}
