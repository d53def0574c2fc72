#pragma once
// The JSON reader and writer. `Json` writes object keys in ascending byte order at every depth;
// `OrderedJson` keeps the order in which fields were inserted, for texts written field by field.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text: no spaces; only \" \\ \b \t \n \f \r and \u00xx (lower-case hex) escapes; other
// characters, U+007F and non-ASCII included, as their own UTF-8 bytes. Invalid UTF-8 in a string
// is written as U+FFFD instead of failing.
std::string to_compact(Json const& value);
std::string to_compact(OrderedJson const& value);

// The JSON text of a single string.
std::string json_string(std::string_view text);

// Parses `text`; nothing when it is not one valid JSON value.
std::optional<Json> parse_json(std::string_view text);

}  // namespace corvane
