#pragma once
// The URL parser's rules that the URL-pattern reader shares with it: special schemes and dot
// segments (https://url.spec.whatwg.org/). Internal to src/platform/url/.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::url_detail {

// https://url.spec.whatwg.org/#special-scheme
struct SpecialScheme {
    std::optional<std::uint16_t> default_port;  // absent for "file"
};
std::optional<SpecialScheme> special_scheme(std::string_view scheme);

// https://url.spec.whatwg.org/#single-dot-path-segment: "." or "%2e", ASCII case-insensitive.
bool is_single_dot_segment(std::string_view segment);
// https://url.spec.whatwg.org/#double-dot-path-segment: "..", ".%2e", "%2e." or "%2e%2e".
bool is_double_dot_segment(std::string_view segment);

}  // namespace corvane::url_detail
