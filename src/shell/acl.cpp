#include "shell/acl.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace corvane {

std::string acl_refusal_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

namespace {

// Length of the UTF-8 sequence that starts at `s[i]`; a stray byte counts as one character.
std::size_t utf8_char_length(std::string_view s, std::size_t i) {
    auto const lead = static_cast<unsigned char>(s[i]);
    std::size_t len = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
    } else if (lead >= 0xE0) {
        len = lead <= 0xEF ? 3 : 1;
    } else if (lead >= 0xC2) {
        len = 2;
    }
    if (i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

// Wildcard matching with one-star backtracking: on a mismatch, the last '*' takes one more
// character and matching resumes after it. Linear in practice, O(n * m) at worst.
// `one_char` enables '?' as "exactly one character"; `escapes` makes '\' quote the next byte.
bool wildcard_match(std::string_view pattern, std::string_view text, bool one_char, bool escapes) {
    std::size_t p = 0, s = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (s < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = s;
            continue;
        }
        if (p < pattern.size() && one_char && pattern[p] == '?') {
            ++p;
            s += utf8_char_length(text, s);
            continue;
        }
        if (p < pattern.size()) {
            std::size_t lit = p;
            if (escapes && pattern[p] == '\\' && p + 1 < pattern.size()) lit = p + 1;
            if (pattern[lit] == text[s]) {
                p = lit + 1;
                ++s;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        p = star + 1;
        resume += utf8_char_length(text, resume);
        s = resume;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

// --- Glob patterns -------------------------------------------------------------------------------

Result<GlobPattern> GlobPattern::parse(std::string_view text) {
    if (text.find('[') != std::string_view::npos) {
        return Error{"glob pattern \"" + std::string(text) + "\": character classes are not supported"};
    }
    return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view label) const {
    return wildcard_match(m_text, label, /*one_char=*/true, /*escapes=*/false);
}

// --- URL patterns --------------------------------------------------------------------------------

namespace {

enum class Component { Protocol, Hostname, Port, Pathname, Search, Hash };

char const* component_name(Component c) {
    switch (c) {
        case Component::Protocol: return "protocol";
        case Component::Hostname: return "hostname";
        case Component::Port: return "port";
        case Component::Pathname: return "pathname";
        case Component::Search: return "search";
        case Component::Hash: return "hash";
    }
    return "";
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Literal characters that the URL parser would percent-encode (or, for the protocol and port, that
// cannot occur at all): a pattern holding one could never match a parsed URL as written.
bool literal_allowed(Component c, char ch) {
    auto const u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u >= 0x7F) return false;
    switch (c) {
        case Component::Protocol: return is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.';
        case Component::Port: return is_ascii_digit(ch);
        case Component::Hostname:
            return ch != '/' && ch != '?' && ch != '#' && ch != '@' && ch != '\\' && ch != '%' && ch != '<' &&
                   ch != '>' && ch != '^' && ch != '|' && ch != '[' && ch != ']';
        case Component::Pathname: return ch != '"' && ch != '<' && ch != '>' && ch != '`' && ch != '^' && ch != '\\';
        case Component::Search: return ch != '"' && ch != '<' && ch != '>' && ch != '\'';
        case Component::Hash: return ch != '"' && ch != '<' && ch != '>' && ch != '`';
    }
    return false;
}

struct RawComponent {
    std::string text;
    bool has_wildcard = false;
};

// Checks one component's pattern text against the subset and rewrites it in the form the matcher
// reads: '*' a wildcard, '\' + byte a literal byte, any other byte itself (case-folded for the
// protocol and the hostname).
Result<RawComponent> read_component(Component c, std::string_view text) {
    auto fail = [&](std::string const& why) -> Error {
        return Error{std::string(component_name(c)) + " \"" + std::string(text) + "\": " + why};
    };
    RawComponent out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '*') {
            if (i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '+' || text[i + 1] == '*')) {
                return fail("modifiers are not supported");
            }
            out.text += '*';
            out.has_wildcard = true;
            continue;
        }
        if (ch == '\\') {
            if (i + 1 == text.size()) return fail("'\\' at the end escapes nothing");
            ch = text[++i];
            if (!literal_allowed(c, ch)) return fail(std::string("'") + ch + "' cannot occur in a URL here");
            out.text += '\\';
            out.text += ch;
            continue;
        }
        if (ch == ':') return fail("named groups are not supported");
        if (ch == '(' || ch == ')') return fail("regular-expression groups are not supported");
        if (ch == '{' || ch == '}') return fail("groups are not supported");
        if (ch == '?' || ch == '+') return fail("modifiers are not supported");
        if (!literal_allowed(c, ch)) {
            return fail(std::string("'") + ch + "' must be percent-encoded or cannot occur in a URL here");
        }
        if (c == Component::Protocol || c == Component::Hostname) ch = ascii_lower(ch);
        out.text += ch;
    }
    return out;
}

// The literal text of a component without wildcards, its escapes removed.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Finds the first of `stops` in `text` that is neither escaped nor inside an IPv6 literal.
std::size_t find_unescaped(std::string_view text, std::string_view stops, bool brackets = false) {
    bool in_brackets = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const ch = text[i];
        if (ch == '\\') {
            ++i;
            continue;
        }
        if (brackets && ch == '[') in_brackets = true;
        if (brackets && ch == ']') in_brackets = false;
        if (!in_brackets && stops.find(ch) != std::string_view::npos) return i;
    }
    return std::string_view::npos;
}

bool is_dot_segment(std::string_view seg) {
    std::string lower;
    for (char ch : seg) lower += ascii_lower(ch);
    return lower == "." || lower == "%2e" || lower == ".." || lower == ".%2e" || lower == "%2e." ||
           lower == "%2e%2e";
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view constructor_text) {
    auto fail = [&](std::string const& why) -> Error {
        return Error{"URL pattern \"" + std::string(constructor_text) + "\": " + why};
    };
    std::string_view rest = constructor_text;

    std::size_t const colon = find_unescaped(rest, ":/?#");
    if (colon == std::string_view::npos || rest[colon] != ':' || rest.substr(colon + 1, 2) != "//") {
        return fail("only the form <protocol>://<hostname>... is supported");
    }
    std::string_view const protocol_text = rest.substr(0, colon);
    rest.remove_prefix(colon + 3);

    std::size_t const authority_end = find_unescaped(rest, "/?#", /*brackets=*/true);
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority.size());
    if (find_unescaped(authority, "@") != std::string_view::npos) {
        return fail("a username or password is not supported");
    }
    std::string_view hostname_text = authority;
    std::string_view port_text;
    if (std::size_t const c = find_unescaped(authority, ":", /*brackets=*/true); c != std::string_view::npos) {
        hostname_text = authority.substr(0, c);
        port_text = authority.substr(c + 1);
    }
    if (hostname_text.empty()) return fail("the hostname is empty");

    std::string_view pathname_text, search_text, hash_text;
    std::size_t const path_end = find_unescaped(rest, "?#");
    pathname_text = rest.substr(0, path_end);
    rest.remove_prefix(pathname_text.size());
    if (!rest.empty() && rest.front() == '?') {
        // In the standard a '?' right after a wildcard modifies it instead of starting the search.
        std::string_view const before = pathname_text.empty() ? authority : pathname_text;
        bool const escaped = before.size() >= 2 && before[before.size() - 2] == '\\';
        if (before.ends_with('*') && !escaped) return fail("modifiers are not supported");
        rest.remove_prefix(1);
        std::size_t const search_end = find_unescaped(rest, "#");
        search_text = rest.substr(0, search_end);
        rest.remove_prefix(search_text.size());
    }
    if (!rest.empty() && rest.front() == '#') hash_text = rest.substr(1);

    UrlPattern pattern;

    // Protocol.
    auto protocol = read_component(Component::Protocol, protocol_text);
    if (!protocol) return fail(protocol.error().text);
    if (protocol->text.empty()) return fail("the protocol is empty");
    pattern.m_protocol = protocol->text;

    // Hostname: IPv6 literals keep their brackets; a hostname without wildcards is canonicalized
    // by the URL parser itself (IDNA, IPv4 forms), so it compares equal to what parsed URLs hold.
    std::string hostname_body;
    if (hostname_text.front() == '[') {
        auto const probe = Url::parse("https://" + std::string(hostname_text) + "/");
        if (hostname_text.back() != ']' || !probe || !probe->host()) return fail("not a valid IPv6 address");
        hostname_body = *probe->host();
    } else {
        auto hostname = read_component(Component::Hostname, hostname_text);
        if (!hostname) return fail(hostname.error().text);
        hostname_body = hostname->text;
        if (!hostname->has_wildcard) {
            std::string const scheme = protocol->has_wildcard ? "https" : unescape(protocol->text);
            auto const probe = Url::parse(scheme + "://" + unescape(hostname->text) + "/");
            if (!probe || !probe->host() || probe->host()->empty()) return fail("the hostname is not a valid host");
            hostname_body.clear();
            for (char ch : *probe->host()) {
                if (ch == '*' || ch == '\\') hostname_body += '\\';
                hostname_body += ch;
            }
        }
    }
    pattern.m_hostname = hostname_body;

    // Port: left out after a hostname it is "", the default port of a known scheme likewise.
    auto port = read_component(Component::Port, port_text);
    if (!port) return fail(port.error().text);
    pattern.m_port = port->text;
    if (!port->has_wildcard && !port->text.empty()) {
        std::string const digits = unescape(port->text);
        unsigned value = 0;
        auto const [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
            return fail("the port is out of range");
        }
        auto const dflt = protocol->has_wildcard ? std::nullopt : default_port(unescape(protocol->text));
        pattern.m_port = (dflt && *dflt == value) ? std::string() : std::to_string(value);
    }

    // Pathname.
    auto pathname = read_component(Component::Pathname, pathname_text);
    if (!pathname) return fail(pathname.error().text);
    for (std::size_t start = 0; start <= pathname->text.size();) {
        std::size_t const slash = pathname->text.find('/', start);
        std::size_t const end = slash == std::string::npos ? pathname->text.size() : slash;
        if (is_dot_segment(std::string_view(pathname->text).substr(start, end - start))) {
            return fail("dot segments in the pathname are not supported");
        }
        start = end + 1;
    }
    pattern.m_pathname = pathname->text;

    auto search = read_component(Component::Search, search_text);
    if (!search) return fail(search.error().text);
    pattern.m_search = search->text;

    auto hash = read_component(Component::Hash, hash_text);
    if (!hash) return fail(hash.error().text);
    pattern.m_hash = hash->text;

    // The completion: an open query, fragment and path instead of an empty one.
    if (pattern.m_search.empty()) pattern.m_search = "*";
    if (pattern.m_hash.empty()) pattern.m_hash = "*";
    if (pattern.m_pathname.empty() || pattern.m_pathname == "/") pattern.m_pathname = "*";
    return pattern;
}

bool UrlPattern::test(Url const& url) const {
    auto const match = [](std::string const& pattern, std::string_view value) {
        return wildcard_match(pattern, value, /*one_char=*/false, /*escapes=*/true);
    };
    std::string const port = url.port() ? std::to_string(*url.port()) : std::string();
    return match(m_protocol, url.scheme()) && match(m_hostname, url.host().value_or("")) &&
           match(m_port, port) && match(m_pathname, url.path()) && match(m_search, url.query().value_or("")) &&
           match(m_hash, url.fragment().value_or(""));
}

// --- The permission set --------------------------------------------------------------------------

namespace {

Result<std::vector<GlobPattern>> read_globs(std::span<std::string_view const> texts) {
    std::vector<GlobPattern> out;
    for (auto text : texts) {
        auto glob = GlobPattern::parse(text);
        if (!glob) return glob.error();
        out.push_back(std::move(*glob));
    }
    return out;
}

Result<void> read_rows_into(std::span<AclRow const> rows,
                            std::map<std::string, std::vector<AclEntry>, std::less<>>& table) {
    for (auto const& row : rows) {
        auto fail = [&](Error const& e) -> Error {
            return Error{"permission for command " + std::string(row.command) + ": " + e.text};
        };
        auto webviews = read_globs(row.webviews);
        if (!webviews) return fail(webviews.error());
        auto windows = read_globs(row.windows);
        if (!windows) return fail(windows.error());
        AclEntry entry{std::move(*webviews), std::move(*windows), LocalExecution{}};
        if (row.remote) {
            auto url = UrlPattern::parse(row.url_pattern);
            if (!url) return fail(url.error());
            entry.context = RemoteExecution{std::move(*url)};
        }
        table[std::string(row.command)].push_back(std::move(entry));
    }
    return success();
}

class CompiledPermissionSet final : public PermissionSet {
public:
    explicit CompiledPermissionSet(AclTable table) : m_table(std::move(table)) {}

    bool allows(std::string_view command, std::string_view webview_label, std::string_view window_label,
                CallOrigin const& origin) const override {
        if (any_matches(m_table.denied, command, webview_label, window_label, origin)) return false;
        if (!m_table.app_commands_in_acl && origin.kind == CallOrigin::Kind::Local &&
            !command.starts_with("plugin:")) {
            return true;
        }
        return any_matches(m_table.allowed, command, webview_label, window_label, origin);
    }

private:
    static bool any_matches(std::map<std::string, std::vector<AclEntry>, std::less<>> const& table,
                            std::string_view command, std::string_view webview_label,
                            std::string_view window_label, CallOrigin const& origin) {
        auto const it = table.find(command);
        if (it == table.end()) return false;
        for (auto const& entry : it->second) {
            if (acl_entry_matches(entry, webview_label, window_label, origin)) return true;
        }
        return false;
    }

    AclTable m_table;
};

}  // namespace

Result<AclTable> read_acl_rows(std::span<AclRow const> allowed, std::span<AclRow const> denied,
                               bool app_commands_in_acl) {
    AclTable table;
    table.app_commands_in_acl = app_commands_in_acl;
    if (auto r = read_rows_into(allowed, table.allowed); !r) return r.error();
    if (auto r = read_rows_into(denied, table.denied); !r) return r.error();
    return table;
}

bool acl_entry_matches(AclEntry const& entry, std::string_view webview_label, std::string_view window_label,
                       CallOrigin const& origin) {
    bool const context_matches = std::visit(
        [&](auto const& ctx) {
            using T = std::decay_t<decltype(ctx)>;
            if constexpr (std::is_same_v<T, LocalExecution>) {
                return origin.kind == CallOrigin::Kind::Local;
            } else {
                return origin.kind == CallOrigin::Kind::Remote && origin.url && ctx.url.test(*origin.url);
            }
        },
        entry.context);
    if (!context_matches) return false;
    for (auto const& glob : entry.webviews) {
        if (glob.matches(webview_label)) return true;
    }
    for (auto const& glob : entry.windows) {
        if (glob.matches(window_label)) return true;
    }
    return false;
}

std::unique_ptr<PermissionSet const> make_permission_set(AclTable table) {
    return std::make_unique<CompiledPermissionSet>(std::move(table));
}

}  // namespace corvane
