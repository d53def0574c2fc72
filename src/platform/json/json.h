#pragma once
// The JSON reader and writer. `Json` writes object keys in ascending byte order at every depth;
// `OrderedJson` keeps the order in which fields were inserted, for texts written field by field.

#include <nlohmann/json.hpp>

#include <cstddef>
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

// The deepest nesting of arrays and objects that parse_json accepts: a top-level array holding an
// array is two levels. The reader itself does not recurse, but copying, comparing and writing a
// value do, one stack frame per level; bounding the depth at the reader keeps every later use of
// a value that came from outside safe on any thread's stack.
inline constexpr std::size_t json_max_depth = 128;

// Parses `text`; nothing when it is not one valid JSON value or nests deeper than json_max_depth.
std::optional<Json> parse_json(std::string_view text);

// The same, with nlohmann's parser callback watching every event (it may keep or drop values as
// with Json::parse); the depth limit is checked before the callback is asked.
std::optional<Json> parse_json(std::string_view text, Json::parser_callback_t const& watch);

// A JavaScript string may hold a lone surrogate (half of a pair, as texts cut by UTF-16 units
// leave it), which JSON.stringify writes as a \uXXXX escape and which the reader refuses with the
// whole text. Replaces each such escape inside a string of `text` by \ufffd (U+FFFD), in place: a
// high half whose next escape is not a low half, and a low half with no high half before it. An
// escaped pair and every other byte stay, so text that is malformed otherwise stays malformed.
void replace_lone_surrogate_escapes(std::string& text);

}  // namespace corvane
