/*
 * Parses URL strings into Url objects and serializes them back. Url::parse and the pathname,
 * search and hash setters all drive UrlParser::run. That state machine walks the input byte by
 * byte, gathers text in a buffer and writes scheme, credentials, host, port, path, query and
 * fragment into the Url. The setters enter it at a later state after emptying the component they
 * replace. href, path and origin read the stored parts and reparse only for a blob origin. Host
 * text goes to parse_host, and encoding uses the shared encode sets.
 */
#include "platform/url/url.h"

#include "platform/url/host.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url_detail.h"

#include <algorithm>
#include <cstddef>

namespace corvane {

using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_alphanumeric;
using url_detail::is_ascii_digit;
using url_detail::is_double_dot_segment;
using url_detail::is_single_dot_segment;
using url_detail::percent_encode;
using url_detail::percent_encode_byte;
using url_detail::special_scheme;

namespace {

// Returned by the parser's at lambda before the start or past the end, so states can compare it
// like any code point.
constexpr int eof = -1;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Compares byte by byte with only ASCII letters folded, so "%2E" matches "%2e".
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
           });
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    // A drive letter counts only when it is the whole string or is followed by a path, query or
    // fragment delimiter, so "c:x" does not start with one.
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Bytes 0x00 through 0x20, the set trimmed from both ends of a full parse's input.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

namespace url_detail {

std::optional<SpecialScheme> special_scheme(std::string_view scheme) {
    // Each special scheme's default port; a port equal to it is dropped while parsing. "file" is
    // special but is listed without a port.
    if (scheme == "http" || scheme == "ws") return SpecialScheme{80};
    if (scheme == "https" || scheme == "wss") return SpecialScheme{443};
    if (scheme == "ftp") return SpecialScheme{21};
    if (scheme == "file") return SpecialScheme{};
    return std::nullopt;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

// The percent-encoded forms also count as dots, case-insensitively, so "%2E%2e" is a double-dot
// segment.
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

}  // namespace url_detail

// The basic URL parser, https://url.spec.whatwg.org/#concept-basic-url-parser. State names follow
// the standard. Input is UTF-8; all the decisions the parser makes are on ASCII code points, so it
// walks bytes and copies or percent-encodes the bytes of other code points unchanged.
class UrlParser {
public:
    // run starts in SchemeStart unless a setter passes an override.
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Runs the parser over `input` into `url`. With a state override this is the form the setters
    // use: `url` is an existing URL and only the part the state stands for is rewritten. The setters
    // here override only PathStart, Query and Fragment, so the override steps the standard has for
    // the scheme, host and port states are left out. False on failure.
    static bool run(std::string_view raw_input, Url const* base, Url& url, std::optional<State> state_override);

    // https://url.spec.whatwg.org/#shorten-a-urls-path
    static void shorten_path(Url& url) {
        // A lone normalized drive letter in a file URL is never removed, so ".." cannot climb
        // above "C:".
        if (url.m_scheme == "file" && url.m_path.size() == 1 && is_normalized_windows_drive_letter(url.m_path[0])) {
            return;
        }
        if (!url.m_path.empty()) url.m_path.pop_back();
    }
};

bool UrlParser::run(std::string_view raw_input, Url const* base, Url& url, std::optional<State> state_override) {
    // Invalid UTF-8 is repaired first so every later step, host parsing included, sees valid text.
    std::string input = utf8_repair(raw_input);
    if (!state_override) {
        auto first = std::find_if_not(input.begin(), input.end(), is_c0_control_or_space);
        auto last = std::find_if_not(input.rbegin(), input.rend(), is_c0_control_or_space).base();
        // Leading and trailing controls and spaces are trimmed only on a full parse; setters keep
        // them. Tabs and newlines anywhere are removed in both cases.
        input = first < last ? std::string(first, last) : std::string();
    }
    std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });

    State state = state_override.value_or(State::SchemeStart);
    std::string buffer;
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // The pointer is signed because states may set it to -1 before the increment at the loop's end
    // brings it back to 0.
    auto const size = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t pointer = 0;

    auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : eof;
    };
    auto remaining_starts_with = [&](char ch) { return at(pointer + 1) == static_cast<unsigned char>(ch); };
    auto rest_from_pointer = [&]() -> std::string_view {
        return pointer < size ? std::string_view(input).substr(static_cast<std::size_t>(pointer)) : std::string_view();
    };
    // Recomputed from the current scheme on each call, because the scheme is set partway through
    // the walk.
    auto special = [&] { return special_scheme(url.m_scheme).has_value(); };

    for (;;) {
        int const c = at(pointer);
        switch (state) {
        case State::SchemeStart:
            if (c != eof && is_ascii_alpha(static_cast<unsigned char>(c))) {
                buffer += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
                state = State::Scheme;
            } else if (!state_override) {
                state = State::NoScheme;
                // Stepping back one lets the loop's increment leave the pointer on the same code
                // point, so the next state sees it again. Most states below use the same pattern.
                --pointer;
            } else {
                return false;
            }
            break;

        case State::Scheme:
            if (c != eof &&
                (is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
                buffer += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
            } else if (c == ':') {
                url.m_scheme = buffer;
                buffer.clear();
                if (url.m_scheme == "file") {
                    state = State::File;
                } else if (special() && base != nullptr && base->m_scheme == url.m_scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with('/')) {
                    state = State::PathOrAuthority;
                    // Skips the first '/' so that PathOrAuthority looks at the second.
                    ++pointer;
                } else {
                    // A non-special scheme not followed by '/' gets an opaque path, as in
                    // "mailto:x".
                    url.m_opaque_path = std::string();
                    state = State::OpaquePath;
                }
            } else if (!state_override) {
                // Not a scheme after all: start over from the first code point.
                buffer.clear();
                state = State::NoScheme;
                // Set to -1 so the increment at the loop's end resumes at index 0 with an empty
                // buffer.
                pointer = -1;
            } else {
                return false;
            }
            break;

        case State::NoScheme:
            // A relative reference needs a base, and a base with an opaque path accepts only a
            // fragment-only reference such as "#x".
            if (base == nullptr || (base->m_opaque_path && c != '#')) return false;
            if (base->m_opaque_path && c == '#') {
                url.m_scheme = base->m_scheme;
                url.m_opaque_path = base->m_opaque_path;
                url.m_query = base->m_query;
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (base->m_scheme != "file") {
                state = State::Relative;
                --pointer;
            } else {
                state = State::File;
                --pointer;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++pointer;
            } else {
                state = State::Relative;
                --pointer;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::Relative:
            url.m_scheme = base->m_scheme;
            if (c == '/' || (special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                // A reference such as "c", "?q" or "#f" keeps the base authority and path, and an
                // empty reference keeps the base query too. A path segment first drops the last
                // base segment, so "c" against the path "/a/b" gives "/a/c".
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != eof) {
                    url.m_query.reset();
                    shorten_path(url);
                    state = State::Path;
                    --pointer;
                }
            }
            break;

        case State::RelativeSlash:
            // Special schemes accept '\\' wherever '/' separates.
            if (special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // A single '/' starts an absolute path on the base's authority.
                url.m_username = base->m_username;
                url.m_password = base->m_password;
                url.m_host = base->m_host;
                url.m_port = base->m_port;
                state = State::Path;
                --pointer;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            // Both slashes are skipped when present; otherwise the current code point is read
            // again. The next state drops any number of slashes anyway, so "http:example.com"
            // still reaches the authority.
            if (c == '/' && remaining_starts_with('/')) {
                ++pointer;
            } else {
                --pointer;
            }
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --pointer;
            }
            break;

        case State::Authority:
            if (c == '@') {
                // Everything up to the last '@' is user information; an earlier '@' is data.
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char cp : buffer) {
                    // password_token_seen persists across '@'s, so only the first ':' overall
                    // splits the username from the password. Later colons are encoded into the
                    // password.
                    if (cp == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode_byte(static_cast<unsigned char>(cp), EncodeSet::Userinfo,
                                        password_token_seen ? url.m_password : url.m_username);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen && buffer.empty()) return false;
                // Rewinds over the buffered host text and the current code point, so after the
                // increment Host reparses from the host's first byte. For example, at the '/' in
                // "u@h/" the buffer "h" sends the pointer back two, to '@', and the increment
                // lands on 'h'.
                pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Host:
            // A ':' inside "[...]" belongs to an IPv6 address, not to a port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return false;
                auto host = url_detail::parse_host(buffer, !special());
                if (!host) return false;
                url.m_host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --pointer;
                if (special() && buffer.empty()) return false;
                auto host = url_detail::parse_host(buffer, !special());
                if (!host) return false;
                url.m_host = std::move(*host);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer += static_cast<char>(c);
            }
            break;

        case State::Port:
            if (c != eof && is_ascii_digit(static_cast<unsigned char>(c))) {
                buffer += static_cast<char>(c);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (!buffer.empty()) {
                    // Leading zeros are allowed; anything past 65535 is not a port.
                    std::uint32_t port = 0;
                    for (char digit : buffer) {
                        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                        // Checked after each digit, so "000080" is accepted but any value over
                        // 65535 fails before it can overflow.
                        if (port > 65535) return false;
                    }
                    if (auto const scheme = special_scheme(url.m_scheme); scheme && scheme->default_port == port) {
                        url.m_port.reset();
                    } else {
                        url.m_port = static_cast<std::uint16_t>(port);
                    }
                    buffer.clear();
                }
                state = State::PathStart;
                --pointer;
            } else {
                // Any other character after the port digits fails the whole parse.
                return false;
            }
            break;

        case State::File:
            url.m_scheme = "file";
            // A file URL always has a host: the empty string unless one is given or copied from
            // the base.
            url.m_host = std::string();
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base != nullptr && base->m_scheme == "file") {
                url.m_host = base->m_host;
                url.m_path = base->m_path;
                url.m_query = base->m_query;
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                } else if (c != eof) {
                    url.m_query.reset();
                    // A reference starting with a drive letter replaces the base path instead of
                    // being resolved against it.
                    if (!starts_with_windows_drive_letter(rest_from_pointer())) {
                        shorten_path(url);
                    } else {
                        url.m_path.clear();
                    }
                    state = State::Path;
                    --pointer;
                }
            } else {
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base != nullptr && base->m_scheme == "file") {
                    url.m_host = base->m_host;
                    if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base->m_path.empty() &&
                        is_normalized_windows_drive_letter(base->m_path[0])) {
                        url.m_path.push_back(base->m_path[0]);
                    }
                }
                state = State::Path;
                --pointer;
            }
            break;

        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                if (!state_override && is_windows_drive_letter(buffer)) {
                    // "file://C:/" has no host: the drive letter stays in the buffer as the first
                    // path segment.
                    state = State::Path;
                } else if (buffer.empty()) {
                    url.m_host = std::string();
                    state = State::PathStart;
                } else {
                    auto host = url_detail::parse_host(buffer, !special());
                    if (!host) return false;
                    // "localhost" is stored as the empty host.
                    if (*host == "localhost") host->clear();
                    url.m_host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::PathStart:
            if (special()) {
                state = State::Path;
                // For special schemes one leading slash is consumed here. Without one, the code
                // point is read again as the start of the first segment.
                if (c != '/' && c != '\\') --pointer;
            } else if (!state_override && c == '?') {
                url.m_query = std::string();
                state = State::Query;
            } else if (!state_override && c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c != eof) {
                state = State::Path;
                if (c != '/') --pointer;
            } else if (state_override && !url.m_host) {
                url.m_path.emplace_back();
            }
            break;

        case State::Path: {
            bool const slash = c == '/' || (special() && c == '\\');
            // With a state override '?' and '#' are data, so set_pathname("a?b") yields the
            // segment "a%3Fb".
            if (c == eof || slash || (!state_override && (c == '?' || c == '#'))) {
                if (is_double_dot_segment(buffer)) {
                    shorten_path(url);
                    // A ".." at the end keeps a trailing slash: "/a/b/.." gives the segments "a"
                    // and "", which serialize as "/a/".
                    if (!slash) url.m_path.emplace_back();
                } else if (is_single_dot_segment(buffer) && !slash) {
                    url.m_path.emplace_back();
                } else if (!is_single_dot_segment(buffer)) {
                    if (url.m_scheme == "file" && url.m_path.empty() && is_windows_drive_letter(buffer)) {
                        // The first segment of a file path written "C|" is normalized to "C:".
                        buffer[1] = ':';
                    }
                    url.m_path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.m_query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                // The buffer holds already-encoded text, and since '.' and '%' are not in the path
                // set the dot-segment tests see them as written.
                percent_encode_byte(static_cast<unsigned char>(c), EncodeSet::Path, buffer);
            }
            break;
        }

        case State::OpaquePath:
            if (c == '?') {
                url.m_query = std::string();
                state = State::Query;
            } else if (c == '#') {
                url.m_fragment = std::string();
                state = State::Fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is encoded, so that removing those later
                // cannot leave the path with a trailing space.
                if (remaining_starts_with('?') || remaining_starts_with('#')) {
                    *url.m_opaque_path += "%20";
                } else {
                    *url.m_opaque_path += ' ';
                }
            } else if (c != eof) {
                // Only controls and non-ASCII bytes are encoded in an opaque path.
                percent_encode_byte(static_cast<unsigned char>(c), EncodeSet::C0Control, *url.m_opaque_path);
            }
            break;

        case State::Query:
            if ((!state_override && c == '#') || c == eof) {
                if (!url.m_query) url.m_query = std::string();
                // The query is encoded in one pass when it ends, and special schemes also encode
                // the apostrophe. The text is appended to any query that a setter already set to
                // empty.
                percent_encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query, *url.m_query);
                buffer.clear();
                if (c == '#') {
                    url.m_fragment = std::string();
                    state = State::Fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;

        case State::Fragment:
            if (c != eof) {
                if (!url.m_fragment) url.m_fragment = std::string();
                // The fragment is encoded byte by byte as it is read.
                percent_encode_byte(static_cast<unsigned char>(c), EncodeSet::Fragment, *url.m_fragment);
            }
            break;
        }

        // Each state meets eof at pointer == size. A state that steps back there makes the loop
        // run once more at the same position for the next state. The walk ends normally only when
        // a state leaves the pointer at or past the end.
        if (pointer >= size) break;
        ++pointer;
    }
    // Reaching the end of the input means success; failures leave through the early returns.
    return true;
}

std::optional<Url> Url::parse(std::string_view input, Url const* base) {
    Url url;
    if (!UrlParser::run(input, base, url, std::nullopt)) return std::nullopt;
    return url;
}

std::string Url::path() const {
    // An opaque path is returned as stored. Segments are each prefixed with '/', so an empty list
    // yields "".
    if (m_opaque_path) return *m_opaque_path;
    std::string out;
    for (auto const& segment : m_path) {
        out += '/';
        out += segment;
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
    std::string out = m_scheme;
    out += ':';
    if (m_host) {
        out += "//";
        // Credentials are written only when a host exists, and are omitted when both parts are
        // empty.
        if (!m_username.empty() || !m_password.empty()) {
            out += m_username;
            if (!m_password.empty()) {
                out += ':';
                out += m_password;
            }
            out += '@';
        }
        out += *m_host;
        if (m_port) {
            out += ':';
            out += std::to_string(*m_port);
        }
    } else if (!m_opaque_path && m_path.size() > 1 && m_path[0].empty()) {
        // Without it "web+demo:/.//p" would serialize to "web+demo://p", which reads back with host "p".
        out += "/.";
    }
    out += path();
    if (m_query) {
        out += '?';
        out += *m_query;
    }
    if (m_fragment) {
        out += '#';
        out += *m_fragment;
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-url-origin
std::string Url::origin() const {
    if (m_scheme == "blob") {
        // A blob URL carries its creator's URL in its path; only http(s) ones have a tuple origin.
        auto inner = Url::parse(path());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https")) return inner->origin();
        return "null";
    }
    if (m_scheme == "ftp" || m_scheme == "http" || m_scheme == "https" || m_scheme == "ws" || m_scheme == "wss") {
        std::string out = m_scheme + "://" + m_host.value_or("");
        if (m_port) out += ":" + std::to_string(*m_port);
        return out;
    }
    return "null";
}

// https://url.spec.whatwg.org/#dom-url-pathname
void Url::set_pathname(std::string_view value) {
    // URLs with an opaque path ignore this setter.
    if (m_opaque_path) return;
    // The path is emptied first because the Path state appends segments to whatever is already
    // there.
    m_path.clear();
    UrlParser::run(value, nullptr, *this, UrlParser::State::PathStart);
}

namespace {

// The shared steps of the search and hash setters: empty input removes the component; otherwise a
// leading `mark` is dropped and the rest is parsed into the component from `state`.
void set_component(Url& url, std::optional<std::string>& component, std::string_view value, char mark,
                   UrlParser::State state) {
    if (value.empty()) {
        component.reset();
        return;
    }
    // For example, set_search("?") strips the '?', empties the query and parses nothing. The query
    // is left present but empty, so href ends in "?".
    if (value.front() == mark) value.remove_prefix(1);
    // Set to empty before parsing because the Query and Fragment states append to the existing
    // component.
    component = std::string();
    UrlParser::run(value, nullptr, url, state);
}

}  // namespace

// https://url.spec.whatwg.org/#dom-url-search
void Url::set_search(std::string_view value) { set_component(*this, m_query, value, '?', UrlParser::State::Query); }

// https://url.spec.whatwg.org/#dom-url-hash
void Url::set_hash(std::string_view value) { set_component(*this, m_fragment, value, '#', UrlParser::State::Fragment); }

}  // namespace corvane
