/*
 * Reads the constructor-string form of a URL pattern into six component patterns and tests parsed
 * URLs against them. UrlPattern::parse splits the text at unescaped stop characters into protocol,
 * authority, pathname, search and hash. read_component then checks each piece against the
 * supported subset and rewrites it into the escaped wildcard form. The hostname and port are then
 * canonicalized with the URL parser and the special-scheme table. test matches each component of a
 * Url with wildcard_match in its Escaped syntax, so every stored pattern keeps '*' for a wildcard
 * and '\' plus a byte for a literal.
 */
#include "platform/url/url_pattern.h"

#include <charconv>
#include <optional>

#include "platform/text/wildcard.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url_detail.h"

namespace corvane {

namespace {

enum class Component { Protocol, Hostname, Port, Pathname, Search, Hash };

// Supplies the component names that prefix the error texts of read_component.
char const* component_name(Component c) {
    switch (c) {
    case Component::Protocol: return "protocol";
    case Component::Hostname: return "hostname";
    case Component::Port: return "port";
    case Component::Pathname: return "pathname";
    case Component::Search: return "search";
    case Component::Hash: return "hash";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

// Literal characters that the URL parser would percent-encode (or, for the protocol and port, that
// cannot occur at all): a pattern holding one could never match a parsed URL as written.
bool literal_allowed(Component c, char ch) {
    auto const u = static_cast<unsigned char>(ch);
    // Control bytes, space, DEL and every non-ASCII byte are refused in all six components,
    // whether escaped or not.
    if (u <= 0x20 || u >= 0x7F) return false;
    switch (c) {
    case Component::Protocol: return url_detail::is_ascii_alphanumeric(u) || ch == '+' || ch == '-' || ch == '.';
    case Component::Port: return url_detail::is_ascii_digit(u);
    case Component::Hostname:
        return ch != '/' && ch != '?' && ch != '#' && ch != '@' && ch != '\\' && ch != '%' && ch != '<' && ch != '>' &&
               ch != '^' && ch != '|' && ch != '[' && ch != ']';
    case Component::Pathname: return ch != '"' && ch != '<' && ch != '>' && ch != '`' && ch != '^' && ch != '\\';
    case Component::Search: return ch != '"' && ch != '<' && ch != '>' && ch != '\'';
    case Component::Hash: return ch != '"' && ch != '<' && ch != '>' && ch != '`';
    }
    return false;
}

// text is in the matcher's form. has_wildcard records whether an unescaped '*' occurred, which
// decides whether the hostname and port can be canonicalized.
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
            // A second '*' counts as a modifier as well, so "a**" fails just like "a*?" and "a*+".
            if (i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '+' || text[i + 1] == '*')) {
                return fail("modifiers are not supported");
            }
            out.text += '*';
            out.has_wildcard = true;
            continue;
        }
        if (ch == '\\') {
            if (i + 1 == text.size()) return fail("'\\' at the end escapes nothing");
            // Even an escaped byte must be allowed literally: "\<" in a pathname fails, while "\*"
            // yields a literal star.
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
        // Only unescaped bytes are folded, so an escaped "\A" in a hostname keeps its upper case.
        if (c == Component::Protocol || c == Component::Hostname)
            ch = static_cast<char>(url_detail::ascii_lower(static_cast<unsigned char>(ch)));
        out.text += ch;
    }
    return out;
}

// The literal text of a component without wildcards, its escapes removed.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone trailing '\' is copied as is; read_component never emits one, because it fails on
        // it.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Finds the first of `stops` in `text` that is neither escaped nor inside an IPv6 literal.
std::size_t find_unescaped(std::string_view text, std::string_view stops, bool brackets = false) {
    bool in_brackets = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const ch = text[i];
        // Skipping the escaped byte keeps "\:" from counting as a stop and "\[" from opening
        // brackets.
        if (ch == '\\') {
            ++i;
            continue;
        }
        // With brackets set, the colons of "[::1]" neither end the hostname nor start the port.
        if (brackets && ch == '[') in_brackets = true;
        if (brackets && ch == ']') in_brackets = false;
        if (!in_brackets && stops.find(ch) != std::string_view::npos) return i;
    }
    return std::string_view::npos;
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
    // Drops the ':' and the two slashes.
    rest.remove_prefix(colon + 3);

    std::size_t const authority_end = find_unescaped(rest, "/?#", /*brackets=*/true);
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority.size());
    // Brackets are not honoured here, so an '@' is refused even inside "[...]".
    if (find_unescaped(authority, "@") != std::string_view::npos) {
        return fail("a username or password is not supported");
    }
    std::string_view hostname_text = authority;
    std::string_view port_text;
    // "[::1]:8080" gives the hostname "[::1]" and the port "8080"; without an unescaped ':' the
    // port text stays empty.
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
    // The hash is everything after the first '#', later '#' bytes included.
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
    // Bracketed text bypasses read_component; the URL parser validates and serializes it, so
    // "[0:0::1]" is stored as "[::1]".
    if (hostname_text.front() == '[') {
        auto const probe = Url::parse("https://" + std::string(hostname_text) + "/");
        if (hostname_text.back() != ']' || !probe || !probe->host()) return fail("not a valid IPv6 address");
        hostname_body = *probe->host();
    } else {
        auto hostname = read_component(Component::Hostname, hostname_text);
        if (!hostname) return fail(hostname.error().text);
        hostname_body = hostname->text;
        if (!hostname->has_wildcard) {
            // Under a wildcard protocol the hostname is probed as https, so it goes through
            // special-scheme host parsing.
            std::string const scheme = protocol->has_wildcard ? "https" : unescape(protocol->text);
            auto const probe = Url::parse(scheme + "://" + unescape(hostname->text) + "/");
            if (!probe || !probe->host() || probe->host()->empty()) return fail("the hostname is not a valid host");
            hostname_body.clear();
            for (char ch : *probe->host()) {
                // Re-escapes '*' and '\' in the canonical host so that the matcher reads them as
                // literal bytes.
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
    // A wildcard or empty port stays as written.
    if (!port->has_wildcard && !port->text.empty()) {
        std::string const digits = unescape(port->text);
        unsigned value = 0;
        // The whole text must parse as a number: "0443" reads as 443, so under "https" it becomes
        // "" and under "http" it becomes "443".
        auto const [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc{} || end != digits.data() + digits.size() || value > 65535) {
            return fail("the port is out of range");
        }
        auto const scheme = protocol->has_wildcard ? std::nullopt
                                                   : url_detail::special_scheme(unescape(protocol->text));
        // Url::port is absent for the default port, so test then compares the pattern against "".
        pattern.m_port = (scheme && scheme->default_port == value) ? std::string() : std::to_string(value);
    }

    // Pathname.
    auto pathname = read_component(Component::Pathname, pathname_text);
    if (!pathname) return fail(pathname.error().text);
    // The bound is <= so that the segment after the last '/' is checked too; "/a/../b" fails on
    // "..". Setting start to end + 1 ends the loop once end reaches the size.
    for (std::size_t start = 0; start <= pathname->text.size();) {
        std::size_t const slash = pathname->text.find('/', start);
        std::size_t const end = slash == std::string::npos ? pathname->text.size() : slash;
        std::string_view const segment = std::string_view(pathname->text).substr(start, end - start);
        if (url_detail::is_single_dot_segment(segment) || url_detail::is_double_dot_segment(segment)) {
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
        return wildcard_match(pattern, value, WildcardSyntax::Escaped);
    };
    // The port is compared as decimal text, or as empty when the URL has none.
    std::string const port = url.port() ? std::to_string(*url.port()) : std::string();
    // An absent host, query or fragment compares as "", the same as an empty one.
    return match(m_protocol, url.scheme()) && match(m_hostname, url.host().value_or("")) && match(m_port, port) &&
           match(m_pathname, url.path()) && match(m_search, url.query().value_or("")) &&
           match(m_hash, url.fragment().value_or(""));
}

}  // namespace corvane
