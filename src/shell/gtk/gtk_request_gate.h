#pragma once
// What the web-process extension's mechanics (gtk_web_extension.cpp) ask of the rules that the
// application links into the same extension: one verdict per request that a page of the context
// is about to send. No GTK or WebKit types, so that the rules need no engine header.

#include <string_view>

namespace corvane::gtk {

struct RequestFacts {
    std::string_view uri;          // the request's URI as the engine is about to send it
    // What the request loads, as the engine's Sec-Fetch-Dest header names it: "document" for the
    // main frame's document, "iframe" for a frame's, "image", "script", "empty" (fetch, beacon)
    // and so on. Empty when the engine set none (it sets it on secure requests only).
    std::string_view destination;
    // The main-frame load that the UI process started itself (Webview::navigate), not a redirect
    // of it and nothing that a page started.
    bool app_load = false;
};

enum class RequestVerdict {
    Send,               // the request goes out as it is
    Refuse,             // it goes nowhere; the page sees a failed load
    RefuseNavigation,   // the same, for the main frame's document, and the UI process's navigation
                        // handler is asked about the URL as for a refused top-level navigation
};

// Defined by the rules that the extension is built with, called in the web process for every
// request of every page of the context.
RequestVerdict judge_request(RequestFacts const& facts);

}  // namespace corvane::gtk
