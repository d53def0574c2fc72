#include "shell/bridge.h"

#include <array>
#include <string>
#include <utility>

#include "platform/crypto/crypto.h"
#include "shell/fatal.h"

namespace corvane {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Splits a directive into its name (lower case) and its source list text.
std::pair<std::string, std::string_view> split_directive(std::string_view directive) {
    std::size_t end = 0;
    while (end < directive.size() && !is_ascii_space(directive[end])) ++end;
    return {lower(directive.substr(0, end)), trim(directive.substr(end))};
}

bool has_source(std::string_view sources, std::string_view source) {
    while (!sources.empty()) {
        std::size_t end = 0;
        while (end < sources.size() && !is_ascii_space(sources[end])) ++end;
        if (sources.substr(0, end) == source) return true;
        sources = trim(sources.substr(end));
    }
    return false;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::span<std::uint8_t const> static_text(std::string_view text) {
    return {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()};
}

constexpr std::string_view k_bridge_template = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__CORVANE__")) return;
  // Everything the bridge uses is taken now, before any page script runs, so that a page cannot
  // intercept the key by replacing a built-in later.
  const key = @KEY@;
  const post = (@TRANSPORT@);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;
  const slice = String.prototype.slice;
  const toText = String;
  const P = Promise;
  const invoke = (command, args = {}) => {
    let sent;
    try {
      sent = apply(post, undefined, [key + "\n" + stringify({ cmd: toText(command), args })]);
    } catch (e) {
      return P.reject(toText(e));
    }
    return P.resolve(sent).then((reply) => {
      const value = parse(apply(slice, reply, [1]));
      if (reply[0] === "r") return value;
      throw value;
    });
  };
  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

constexpr std::string_view k_drag_template = R"JS((() => {
  "use strict";
  const bridge = window.__CORVANE__;
  if (!bridge) return;
  const invoke = bridge.invoke;
  const ATTR = "@ATTR@";
  // Presses on these, or inside them, never move the window.
  const CONTROL = [
    "button", "input", "select", "textarea", "option", "label", "summary", "a[href]",
    "audio[controls]", "video[controls]", "[contenteditable]:not([contenteditable=\"false\"])",
    "[tabindex]:not([tabindex^=\"-\"])", "[role=\"button\"]", "[role=\"link\"]", "[role=\"checkbox\"]",
    "[role=\"radio\"]", "[role=\"switch\"]", "[role=\"slider\"]", "[role=\"tab\"]", "[role=\"menuitem\"]",
    "[role=\"option\"]", "[role=\"textbox\"]", "[role=\"combobox\"]",
  ].join(", ");
  const inDragRegion = (target) => {
    for (let el = target; el; el = el.parentElement) {
      if (el.matches(CONTROL)) return false;
      const value = el.getAttribute(ATTR);
      if (value === null) continue;
      if (value === "false") return false;
      return el === target || value === "deep";
    }
    return false;
  };
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    let target = e.target;
    if (target && target.nodeType !== 1) target = target.parentElement;
    if (!target || !inDragRegion(target)) return;
    e.preventDefault();
    const command = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(command).catch(() => {});
  }, true);
})();
)JS";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

Url asset_url(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string text = std::string(k_asset_scheme) + "://" + std::string(k_asset_host) + "/" + std::string(path);
    auto url = Url::parse(text);
    if (!url) fatal_error("asset url");
    return *url;
}

bool is_asset_url(Url const& url) { return url.scheme() == k_asset_scheme && url.host() == k_asset_host; }

CallOrigin origin_of(Url const& page_url) {
    if (is_asset_url(page_url)) return CallOrigin::local();
    return CallOrigin::remote(page_url);
}

std::string new_bridge_key() {
    std::array<std::uint8_t, 32> bytes{};
    if (!random_bytes(bytes)) fatal_error("the system's random source failed to give the bridge key");
    return base64url(bytes);
}

std::string bridge_script(std::string_view key, std::string_view transport) {
    std::string script = replace_all(std::string(k_bridge_template), "@KEY@", json_string(key));
    return replace_all(std::move(script), "@TRANSPORT@", transport);
}

std::string drag_region_script() { return replace_all(std::string(k_drag_template), "@ATTR@", k_drag_region_attribute); }

std::string bridge_message_text(std::string_view key, std::string_view command, Json const& args) {
    std::string text(key);
    text += '\n';
    text += to_compact(Json{{"cmd", command}, {"args", args}});
    return text;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view key) {
    auto newline = text.find('\n');
    if (newline == std::string_view::npos || !constant_time_equal(text.substr(0, newline), key)) return std::nullopt;
    // Page texts are JavaScript strings, which may hold lone surrogates; they read as U+FFFD
    // rather than costing the whole call.
    std::string json_text(text.substr(newline + 1));
    replace_lone_surrogate_escapes(json_text);
    auto body = parse_json(json_text);
    if (!body || !body->is_object()) return std::nullopt;
    auto cmd = body->find("cmd");
    if (cmd == body->end() || !cmd->is_string()) return std::nullopt;
    BridgeMessage message{cmd->get<std::string>(), Json::object()};
    if (auto args = body->find("args"); args != body->end()) {
        if (!args->is_object()) return std::nullopt;
        message.args = std::move(*args);
    }
    return message;
}

std::string reply_text(ReplyOutcome const& outcome) { return (outcome.ok ? "r" : "j") + outcome.json; }

std::optional<ReplyOutcome> parse_reply_text(std::string_view text) {
    if (text.empty() || (text[0] != 'r' && text[0] != 'j')) return std::nullopt;
    return ReplyOutcome{text[0] == 'r', std::string(text.substr(1))};
}

std::string csp_with_script_hashes(std::string_view policy, std::span<std::string_view const> hashes) {
    std::vector<std::string> directives;
    std::optional<std::size_t> script_src, default_src;
    while (!policy.empty()) {
        auto end = policy.find(';');
        std::string_view directive = trim(policy.substr(0, end));
        policy = end == std::string_view::npos ? std::string_view{} : policy.substr(end + 1);
        if (directive.empty()) continue;
        auto [name, sources] = split_directive(directive);
        // A repeated directive is ignored by browsers; only the first one counts.
        if (name == "script-src" && !script_src) script_src = directives.size();
        if (name == "default-src" && !default_src) default_src = directives.size();
        directives.emplace_back(directive);
    }
    if (hashes.empty()) {
        std::string out;
        for (auto const& d : directives) out += (out.empty() ? "" : "; ") + d;
        return out;
    }
    if (!script_src) {
        if (!default_src) {
            std::string out;
            for (auto const& d : directives) out += (out.empty() ? "" : "; ") + d;
            return out;
        }
        std::string sources(split_directive(directives[*default_src]).second);
        directives.push_back("script-src" + (sources.empty() ? "" : " " + sources));
        script_src = directives.size() - 1;
    }
    std::string& target = directives[*script_src];
    for (auto hash : hashes) {
        if (!has_source(split_directive(target).second, hash)) {
            target += ' ';
            target += hash;
        }
    }
    std::string out;
    for (auto const& d : directives) out += (out.empty() ? "" : "; ") + d;
    return out;
}

std::string_view content_type_for(std::string_view path) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},       {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},  {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},                   {".png", "image/png"},
        {".ico", "image/x-icon"},                    {".woff2", "font/woff2"},
        {".woff", "font/woff"},                      {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (auto const& k : kinds) {
        if (path.ends_with(k.ext)) return k.type;
    }
    return "application/octet-stream";
}

AssetResponse asset_not_found() {
    static constexpr std::string_view text = "not found";
    return {404, "Not Found", "text/plain; charset=utf-8", static_text(text), std::nullopt};
}

AssetResponse serve_asset(AppContext const& context, std::string_view request_path) {
    AssetResponse missing = asset_not_found();

    auto decoded = percent_decode(request_path);
    if (!decoded || !context.assets) return missing;
    std::string path = decoded->empty() || *decoded == "/" ? "/index.html" : *decoded;
    AssetEntry const* entry = context.assets->get(path);
    if (!entry) return missing;

    AssetResponse response;
    response.content_type = entry->content_type.empty() ? content_type_for(path) : entry->content_type;
    response.body = entry->bytes;
    if (path.ends_with(".html") && !context.config.csp.empty()) {
        auto hashes = context.assets->csp_hashes(path);
        response.csp = csp_with_script_hashes(context.config.csp, hashes);
    }
    return response;
}

}  // namespace corvane
