#pragma once
// Percent-encoding and -decoding after the WHATWG URL Standard
// (https://url.spec.whatwg.org/#percent-encoded-bytes). Internal to the URL parser.
//
// Everything here works on bytes of UTF-8 text. Every byte of a multi-byte UTF-8 sequence is >= 0x80
// and every encode set contains all of those, so encoding byte by byte gives the same result as the
// standard's "UTF-8 percent-encode" of each code point.

#include <string>
#include <string_view>

namespace corvane::url_detail {

// The standard's encode sets, each a superset of the one above it, except that the special-query
// set branches off the query set and the fragment set off the C0 control set.
enum class EncodeSet {
    C0Control,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
    Component,
    FormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void percent_encode_byte(unsigned char byte, EncodeSet set, std::string& out);

// Appends every byte of `text` to `out`, encoded per `set`.
void percent_encode(std::string_view text, EncodeSet set, std::string& out);

// Turns each "%XX" with two hex digits into its byte; every other byte is kept as it is.
std::string percent_decode(std::string_view text);

bool is_ascii_alpha(unsigned char c);
bool is_ascii_digit(unsigned char c);
bool is_ascii_hex_digit(unsigned char c);
bool is_ascii_alphanumeric(unsigned char c);
unsigned char ascii_lower(unsigned char c);
int hex_value(unsigned char c);

}  // namespace corvane::url_detail
