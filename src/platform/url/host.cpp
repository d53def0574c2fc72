/*
 * Turns the host part of a URL into its serialized form. parse_host dispatches on the input.
 * Bracketed text goes through parse_ipv6 and serialize_ipv6, and hosts of non-special schemes go
 * through the opaque-host check. Everything else is percent-decoded, mapped by domain_to_ascii and
 * checked for forbidden code points. When its last label looks numeric, it is then parsed and
 * re-serialized as IPv4. Non-ASCII domains share one lazily opened UTS #46 processor.
 */
#include "platform/url/host.h"

#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane::url_detail {
namespace {

// Always returns at least one part, which callers rely on when they call back(). "a..b." gives
// "a", "", "b", "", and an empty input gives one empty part.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(unsigned char c) {
    // Adds all C0 controls, '%' and DEL to the host set. It is applied after decoding and
    // domain_to_ascii, so "%2525", which decodes to "%25", is rejected.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// https://url.spec.whatwg.org/#ipv4-number-parser. Values past 2^32 are clamped there, which is
// enough: every caller rejects anything at or above 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // "0x" selects hex and a leading "0" followed by anything selects octal. So "0x" alone and "0"
    // both parse to 0, while "08" fails because 8 is not an octal digit.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Clamping at 2^33 keeps value * 16 far below 2^64, and a clamped value is still above every
    // caller's limit.
    constexpr std::uint64_t clamp = std::uint64_t{1} << 33;
    std::uint64_t value = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        int digit = hex_value(c);
        // hex_value accepts hex letters whatever the radix, so for radix 8 and 10 the byte must
        // also be an ASCII digit below the radix.
        bool ok = radix == 16 ? digit >= 0 : (is_ascii_digit(c) && static_cast<unsigned>(digit) < radix);
        if (!ok) return std::nullopt;
        value = std::min(value * radix + static_cast<unsigned>(digit), clamp);
    }
    return value;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char ch : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
    }
    std::string out;
    percent_encode(input, EncodeSet::C0Control, out);
    return out;
}

struct UidnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One shared UTS #46 processor with the URL Standard's options. ICU's UTS #46 objects are immutable
// once opened, so concurrent use from several threads is safe.
UIDNA const* uts46() {
    // The function-local static is opened once on first use and closed with uidna_close when
    // static objects are destroyed. If opening fails the pointer stays null and every non-ASCII
    // domain is rejected.
    static std::unique_ptr<UIDNA, UidnaCloser> const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // CheckBidi and CheckJoiners on; Transitional_Processing and UseSTD3ASCIIRules off.
        // CheckHyphens and VerifyDnsLength are off too, but ICU always reports those findings, so
        // they are masked out of the result instead.
        std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                UIDNA_NONTRANSITIONAL_TO_UNICODE;
        UIDNA* idna = uidna_openUTS46(options, &status);
        return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // An ASCII domain is only lower-cased: its "xn--" labels are not checked as punycode, so
    // "xn--a" and "xn--" stay as they are. Only a domain with non-ASCII code points goes through
    // UTS #46, and then every label of it is checked.
    bool ascii = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out;
        out.reserve(domain.size());
        // Only lower-casing is applied here. An empty ASCII domain fails just as an empty UTS #46
        // result does.
        for (char c : domain) out += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        if (out.empty()) return std::nullopt;
        return out;
    }

    UIDNA const* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // The length must fit the int32_t lengths ICU takes, with room left for a buffer four times as
    // large.
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    auto length = static_cast<std::int32_t>(domain.size());
    // Four bytes per input byte is a first guess only, because punycode output such as "xn--9ca"
    // for a two-byte label can be longer than its input.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info{};
    info.size = sizeof(UIDNAInfo);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                                  static_cast<std::int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so the call is made once more with a buffer of
    // exactly that size and with fresh info and status.
    if (status == U_BUFFER_OVERFLOW_ERROR && written > 0) {
        out.assign(static_cast<std::size_t>(written), '\0');
        info = UIDNAInfo{};
        info.size = sizeof(UIDNAInfo);
        status = U_ZERO_ERROR;
        written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                         static_cast<std::int32_t>(out.size()), &info, &status);
    }
    if (U_FAILURE(status) || written < 0) return std::nullopt;
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // Any finding outside the masked ones fails the domain, bidi and joiner violations included.
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    if (out.empty()) return std::nullopt;
    return out;
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_on_dots(domain);
    // A trailing dot is ignored, so "1.2.3.4." checks "4". "." reduces to one empty label, which
    // is neither all digits nor a number, so it returns false.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(),
                                     [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })) {
        return true;
    }
    // Catches non-decimal numbers such as "0x1f" or "0x". A name like "example.com" fails here
    // because "com" is not a number.
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills all the bytes the earlier parts left over.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Returns -1 past the end, so the state machine below needs no separate bounds checks.
    auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };

    // A leading ':' is valid only as "::". For "::1" the compressed run opens at piece 1 and
    // parsing continues after it.
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return std::nullopt;
        // A ':' here follows the one already consumed after a piece, so it marks "::". A second
        // "::" fails.
        if (at(pointer) == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four hex digits are read per piece. A fifth digit is neither '.', ':' nor the
        // end, so it fails below.
        while (length < 4 && at(pointer) != -1 && is_ascii_hex_digit(static_cast<unsigned char>(at(pointer)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            // Rewinds to the start of the digits just read so they are parsed again as decimal
            // numbers. The embedded address needs two free pieces, hence the limit at index 6.
            pointer -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
                    return std::nullopt;
                }
                while (at(pointer) != -1 && is_ascii_digit(static_cast<unsigned char>(at(pointer)))) {
                    unsigned number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;  // no leading zeros
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A ':' at the very end, as in "1:", fails.
            if (at(pointer) == -1) return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Move the pieces after "::" to the end.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(Ipv6Address const& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    // Starting at 1 means a single zero piece is never compressed. The strict comparison keeps the
    // first of two equally long runs.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t run = i;
        while (run < 8 && address[run] == 0) ++run;
        if (run - i > best_length) {
            best_length = run - i;
            compress = i;
        }
        i = run;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        // At compress the separator stands in for the whole run. At index 0 both colons are needed
        // because no earlier piece wrote one, and the rest of the run is skipped through ignore0.
        // For example, 1,0,0,0,0,0,0,1 serializes as "1::1".
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (piece >> shift) & 0xF;
            // Leading zero nibbles are skipped but the last nibble is always written, so a zero
            // piece prints as "0".
            if (nibble == 0 && !started && shift != 0) continue;
            started = true;
            out += hex[nibble];
        }
        if (i != 7) out += ':';
    }
    return out;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // "[" alone or an unclosed bracket fails. On success the brackets are put back around the
        // serialized address.
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return "[" + serialize_ipv6(*address) + "]";
    }
    // Opaque hosts are handled before the empty test, so a non-special URL may have an empty host.
    if (is_opaque) return parse_opaque_host(input);
    if (input.empty()) return std::nullopt;

    // Percent-decoding can produce invalid UTF-8, which is repaired before domain_to_ascii, since
    // that function requires valid input.
    std::string domain = utf8_repair(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    for (char c : *ascii_domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    if (ends_in_a_number(*ascii_domain)) {
        auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

}  // namespace corvane::url_detail
