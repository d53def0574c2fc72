// The URL parser on arbitrary bytes, with and without a base, then through one of its setters:
// nothing may crash, and every URL it gives must serialize to text that parses back to the same
// URL, component by component.
//
// Input: one byte of mode (low three bits: the base, 0 for none; next two: the setter, 0 for
// none), and when there is a setter one byte of value length and the value; the rest is the text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/url/url.h"
#include "platform/url/url_properties.h"

using namespace corvane;

namespace {

Url const* base_for(unsigned index) {
    static std::array<std::optional<Url>, 7> const bases = {
        Url::parse("https://u:p@h:1/a/b?q#f"), Url::parse("file:///C:/a/b"), Url::parse("sc://h/a/b"),
        Url::parse("mailto:x"),                Url::parse("sc:/a/b"),        Url::parse("corvane://signin?code=x"),
        Url::parse("http://[::1]:8/%2e/"),
    };
    if (index == 0) return nullptr;
    return &*bases[(index - 1) % bases.size()];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    if (bytes.empty()) return 0;
    unsigned const mode = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    unsigned const setter = (mode >> 3) & 3;
    std::string_view value;
    if (setter != 0 && !bytes.empty()) {
        std::size_t const length = std::min<std::size_t>(static_cast<unsigned char>(bytes.front()), bytes.size() - 1);
        value = bytes.substr(1, length);
        bytes.remove_prefix(1 + length);
    }

    fuzz::check(test::form_fixed_point_fault(bytes));
    fuzz::check(test::utf8_repair_fault(bytes));

    std::optional<Url> url = Url::parse(bytes, base_for(mode & 7));
    if (!url) return 0;
    fuzz::check(test::reparse_fault(*url));
    switch (setter) {
        case 1: url->set_pathname(value); break;
        case 2: url->set_search(value); break;
        case 3: url->set_hash(value); break;
        default: return 0;
    }
    fuzz::check(test::reparse_fault(*url));
    return 0;
}
