/*
 * Parses and produces application/x-www-form-urlencoded text. Parsing splits the input on '&' and
 * each piece at its first '='. It then turns '+' into a space before percent-decoding and
 * repairing UTF-8. Serializing encodes each name and value with form_urlencoded_encode and joins
 * them as name=value pairs separated by '&'.
 */
#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

#include <algorithm>

namespace corvane {

// https://url.spec.whatwg.org/#concept-urlencoded-parser
FormPairs form_urlencoded_parse(std::string_view input) {
    FormPairs pairs;
    auto decode = [](std::string_view bytes) {
        std::string text(bytes);
        // '+' is replaced before decoding, so "%2B" still yields a literal '+' while a bare '+'
        // becomes a space.
        std::replace(text.begin(), text.end(), '+', ' ');
        return utf8_repair(url_detail::percent_decode(text));
    };
    std::size_t start = 0;
    // Using <= lets the piece after the last '&' be read. With empty input the single empty piece
    // is skipped and start becomes 1, which ends the loop.
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view sequence = input.substr(start, end - start);
        start = end + 1;
        if (sequence.empty()) continue;
        std::size_t eq = sequence.find('=');
        std::string_view name = sequence.substr(0, eq);
        // A piece without '=' gets an empty value, so "a&b=" yields ("a", "") and ("b", "").
        std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

// https://url.spec.whatwg.org/#concept-urlencoded-byte-serializer. The standard's input is a string of
// Unicode scalar values, so invalid UTF-8 is first repaired to U+FFFD the way such a value would have
// been made.
std::string form_urlencoded_encode(std::string_view value) {
    std::string out;
    for (char ch : utf8_repair(value)) {
        if (ch == ' ') {
            out += '+';
        } else {
            url_detail::percent_encode_byte(static_cast<unsigned char>(ch), url_detail::EncodeSet::FormUrlencoded, out);
        }
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer
std::string form_urlencoded_serialize(FormPairs const& pairs) {
    std::string out;
    bool first = true;
    for (auto const& [name, value] : pairs) {
        if (!first) out += '&';
        first = false;
        out += form_urlencoded_encode(name);
        out += '=';
        out += form_urlencoded_encode(value);
    }
    return out;
}

}  // namespace corvane
