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
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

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

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    // Sent before the page loads anything: the view reads it before the page's first navigation
    // asks for a decision, which travels the same connection after it.
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(k_gate_loaded_message, nullptr), nullptr,
                                         nullptr, nullptr);
}

}  // namespace
}  // namespace corvane::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               GVariant const* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
        corvane::gtk::g_app_load_token = g_variant_get_string(data, nullptr);
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(corvane::gtk::on_page_created), nullptr);
}
