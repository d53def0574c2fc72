#pragma once
// Host parsing and serialization after the WHATWG URL Standard (https://url.spec.whatwg.org/#hosts).
// Internal to the URL parser; exposed for its tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::url_detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-host-parser. `input` is UTF-8 text. The result is the host
// already serialized: a domain, an opaque host, dotted-decimal IPv4 or "[...]" IPv6; nothing on
// failure. `is_opaque` is true for URLs of non-special schemes.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false (the only form the URL
// parser uses), with UTS #46 done by ICU. `domain` must be valid UTF-8.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view domain);

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// https://url.spec.whatwg.org/#concept-ipv6-parser (the text between the brackets)
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Without the brackets.
std::string serialize_ipv6(Ipv6Address const& address);

}  // namespace corvane::url_detail
