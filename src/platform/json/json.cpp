#include "platform/json/json.h"

namespace corvane {

std::string to_compact(Json const& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact(OrderedJson const& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return to_compact(Json(std::string(text))); }

std::optional<Json> parse_json(std::string_view text) {
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace corvane
