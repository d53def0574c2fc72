#pragma once
// Portable parts of the page bridge and the asset protocol: the scripts the shell puts into pages,
// the bridge message format, the asset answers with their Content-Security-Policy header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/url/url.h"
#include "shell/command.h"
#include "shell/context.h"

namespace corvane {

// Pages of the embedded asset table live at corvane-app://localhost/<path>.
inline constexpr std::string_view k_asset_scheme = "corvane-app";
inline constexpr std::string_view k_asset_host = "localhost";

// The asset URL of a table path ("index.html" or "/index.html").
Url asset_url(std::string_view path);
bool is_asset_url(Url const& url);
// Local for the shell's asset pages, remote (with the URL) for everything else.
CallOrigin origin_of(Url const& page_url);

// The marker attribute of drag regions in the app's own pages. On an element, a press on the
// element itself moves the window; with the value "deep", a press anywhere inside it that is not
// inside a control does; the value "false" switches a subtree off.
inline constexpr std::string_view k_drag_region_attribute = "data-corvane-drag-region";

// A new random bridge key (32 bytes of the system's random source, base64url).
std::string new_bridge_key();

// The page bridge, run at document start in the main frame of every page before any other script:
// defines window.__CORVANE__.invoke(command, args = {}) -> Promise. `transport` is a JavaScript
// expression, evaluated once at document start, that yields a function taking the message text
// and returning a Promise of the reply text (see reply_text).
std::string bridge_script(std::string_view key, std::string_view transport);

// The drag-region script of the app's own pages: a left press in a drag region that is not on a
// control calls plugin:window|start_dragging; the press that makes a double-click calls
// plugin:window|internal_toggle_maximize instead.
std::string drag_region_script();

// The message text that the bridge sends: the key, a line feed, then the JSON text of
// {"cmd": <name>, "args": <object>}.
struct BridgeMessage {
    std::string command;
    Json args;
};
// Nothing when the key does not match or the text is not a well-formed message. A lone surrogate
// in a string of the message (written as a \uXXXX escape) reads as U+FFFD.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view key);
std::string bridge_message_text(std::string_view key, std::string_view command, Json const& args);

// The reply text that the transport's promise resolves with: "r" (resolve) or "j" (reject)
// followed by the JSON text of the value.
std::string reply_text(ReplyOutcome const& outcome);
std::optional<ReplyOutcome> parse_reply_text(std::string_view text);

// The policy with each hash added to script-src. Without a script-src directive the hashes go
// into a new one that starts with default-src's sources; without either the policy is returned
// as it is (scripts are not restricted, and a hash-only list would restrict them). Hashes that
// the directive already holds are not repeated.
std::string csp_with_script_hashes(std::string_view policy, std::span<std::string_view const> hashes);

// The answer of the asset protocol for a request path ("/" is "/index.html").
struct AssetResponse {
    int status = 200;
    std::string_view reason = "OK";
    std::string content_type;
    std::span<std::uint8_t const> body;  // in place, from the table (or a static text)
    std::optional<std::string> csp;      // the Content-Security-Policy header, on .html answers
};
AssetResponse serve_asset(AppContext const& context, std::string_view request_path);
AssetResponse asset_not_found();

// The content type for a path by its extension ("application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view path);

}  // namespace corvane
