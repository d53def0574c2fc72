#pragma once
// The page a webview shows in place of one that could not be loaded (the host unreachable, the
// connection refused or cut, a certificate refused): the engine's reason in the webview's own
// colours, readable on whatever background the webview was given, with the way back (reload).

#include <string>
#include <string_view>

#include "shell/types.h"

namespace corvane {

inline constexpr std::string_view k_failure_title = "This page couldn't load";
inline constexpr std::string_view k_failure_hint = "Check the connection, then reload (Ctrl+R).";

// A whole HTML document: no script, nothing to fetch (its own policy forbids both), the reason
// as text. `background` is the webview's background colour; the text takes whichever of a light
// and a dark ink stands out on it.
std::string failure_page(std::string_view reason, Rgba background);

// `text` with & < > " ' as character references, for HTML text and attribute values; bytes that
// are not UTF-8 become U+FFFD.
std::string html_escaped(std::string_view text);

}  // namespace corvane
