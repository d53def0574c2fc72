/*
 * Provides the ASCII character tests and the percent-encoding and -decoding shared by the URL
 * code. in_encode_set decides whether a byte is encoded under a given set. percent_encode_byte and
 * percent_encode append to a string the caller owns. percent_decode reverses the encoding without
 * checking that the decoded bytes form valid UTF-8; callers repair that afterwards.
 */
#include "platform/url/percent_encoding.h"

#include "platform/url/url.h"

namespace corvane::url_detail {

bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(unsigned char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
unsigned char ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
// Returns -1 for anything that is not a hex digit, and callers test for that to reject input.
int hex_value(unsigned char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// https://url.spec.whatwg.org/#percent-encoded-bytes: each set named in terms of the smaller one it
// extends, as the standard defines them.
bool in_encode_set(unsigned char c, EncodeSet set) {
    // Covers everything outside printable ASCII, bytes 0x80 and up included, so every non-ASCII
    // byte is encoded in every set.
    auto in_c0 = [](unsigned char b) { return b <= 0x1F || b > 0x7E; };
    auto in_query = [&](unsigned char b) {
        return in_c0(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    };
    auto in_path = [&](unsigned char b) {
        return in_query(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    };
    auto in_userinfo = [&](unsigned char b) {
        return in_path(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
               (b >= '[' && b <= '^') || b == '|';
    };
    auto in_component = [&](unsigned char b) {
        return in_userinfo(b) || (b >= '$' && b <= '&') || b == '+' || b == ',';
    };
    switch (set) {
    case EncodeSet::C0Control:
        return in_c0(c);
    case EncodeSet::Fragment:
        return in_c0(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return in_query(c);
    case EncodeSet::SpecialQuery:
        return in_query(c) || c == '\'';
    case EncodeSet::Path:
        return in_path(c);
    case EncodeSet::Userinfo:
        return in_userinfo(c);
    case EncodeSet::Component:
        return in_component(c);
    case EncodeSet::FormUrlencoded:
        // The range '\'' to ')' adds the apostrophe and both parentheses. This leaves only ASCII
        // alphanumerics, '*', '-', '.' and '_' unencoded. The form encoder turns a space into '+'
        // before this set is consulted.
        return in_component(c) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
    }
    // Reached only for a value outside the enumerators, and such a byte is then encoded.
    return true;
}

void percent_encode_byte(unsigned char c, EncodeSet set, std::string& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (!in_encode_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

void percent_encode(std::string_view text, EncodeSet set, std::string& out) {
    for (char ch : text) percent_encode_byte(static_cast<unsigned char>(ch), set, out);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // A '%' needs two more bytes after it, so "%4" at the end or "%zz" is copied unchanged.
        // For example, "%41b" decodes to "Ab".
        if (c == '%' && i + 2 < text.size()) {
            int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
            int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace corvane::url_detail

namespace corvane {

}  // namespace corvane
