#include "platform/json/json.h"

#include "platform/url/percent_encoding.h"

namespace corvane {
namespace {

// The code unit of the escape \uXXXX that starts at `at`, or nothing when none starts there.
std::optional<char32_t> escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int const digit = url_detail::hex_value(static_cast<unsigned char>(text[i]));
        if (digit < 0) return std::nullopt;
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string to_compact(Json const& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(OrderedJson const& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return to_compact(Json(std::string(text))); }

std::optional<Json> parse_json(std::string_view text) { return parse_json(text, nullptr); }

std::optional<Json> parse_json(std::string_view text, Json::parser_callback_t const& watch) {
    // The callback gets the number of containers that enclose the event. Once a container would
    // go past the limit, every later value is dropped, so nothing more is built while the rest of
    // the text is still checked for well-formedness.
    bool too_deep = false;
    Json::parser_callback_t const bounded = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (too_deep) return false;
        bool const opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) >= json_max_depth) {
            too_deep = true;
            return false;
        }
        return watch ? watch(depth, event, parsed) : true;
    };
    Json value = Json::parse(text.begin(), text.end(), bounded, /*allow_exceptions=*/false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

void replace_lone_surrogate_escapes(std::string& text) {
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            in_string = !in_string;
            continue;
        }
        if (!in_string || text[i] != '\\') continue;
        auto const unit = escaped_unit(text, i);
        if (!unit) {
            ++i;  // a two-character escape, or a broken one that the reader refuses
            continue;
        }
        if (is_high_surrogate(*unit)) {
            auto const next = escaped_unit(text, i + 6);
            if (next && is_low_surrogate(*next)) {
                i += 11;
                continue;
            }
        }
        if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) text.replace(i + 2, 4, "fffd");
        i += 5;
    }
}

}  // namespace corvane
