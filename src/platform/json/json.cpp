#include "platform/json/json.h"

namespace corvane {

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

}  // namespace corvane
