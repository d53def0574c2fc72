#pragma once
// What the UI process and the web-process extension (gtk_web_extension.cpp: the navigation gate
// and the memory watch) share. No GTK or WebKit types: the two sides include different WebKit
// headers.

namespace corvane::gtk {

// The file name of the web-process extension, and the folder that holds only it.
inline constexpr char k_gate_extension_file[] = "libcorvane_web_extension.so";

// The user message that each page of a web process sends to its view as the page is created, once
// the extension has been loaded and initialised in that process: from then on its requests are
// judged there. No parameter.
inline constexpr char k_gate_loaded_message[] = "corvane-gate:loaded";

// The user message that the web process sends to the view when it has refused a main-frame
// navigation; its parameter is the refused URL as a string.
inline constexpr char k_refused_navigation_message[] = "corvane-gate:refused-navigation";

// The request header that marks the main-frame loads that the UI process starts itself. Its value
// is a secret of the context, handed to the extension in its initialisation data (a string): a page
// can set headers on its own requests, but not this value. The extension removes the header before
// the request goes out.
inline constexpr char k_app_load_header[] = "Corvane-App-Load";

// The user message that a web process sends to the views of its pages when it has passed its
// memory limit; no parameter. The view ends the process.
inline constexpr char k_memory_limit_message[] = "corvane-engine:memory-limit";

// A refused request is sent here in place of its URL: every request of this scheme fails at once
// in the UI process, and a main-frame load that fails on it shows nothing, so the webview stays on
// its page.
inline constexpr char k_refused_scheme[] = "corvane-refused";
inline constexpr char k_refused_uri[] = "corvane-refused:navigation";

}  // namespace corvane::gtk
