#include "presence/update.h"

#include <array>
#include <optional>

#include "shell/command.h"

namespace corvane {
namespace {

enum class FieldKind { Text, Number };

struct Field {
    std::string_view name;
    FieldKind kind;
    std::string Update::*text;
    double Update::*number;
};

// The record's order, which is also the order of the array form.
constexpr std::array<Field, 8> update_fields{{
    {"state", FieldKind::Text, &Update::state, nullptr},
    {"title", FieldKind::Text, &Update::title, nullptr},
    {"artist", FieldKind::Text, &Update::artist, nullptr},
    {"album", FieldKind::Text, &Update::album, nullptr},
    {"artwork", FieldKind::Text, &Update::artwork, nullptr},
    {"position", FieldKind::Number, nullptr, &Update::position},
    {"duration", FieldKind::Number, nullptr, &Update::duration},
    {"url", FieldKind::Text, &Update::url, nullptr},
}};

// Sets one field; the reason text when the value has the wrong type.
std::optional<std::string> set_field(Update& update, Field const& field, Json const& value) {
    if (field.kind == FieldKind::Text) {
        if (!value.is_string()) return invalid_type_reason(value, "a string");
        update.*field.text = value.get<std::string>();
    } else {
        if (!value.is_number()) return invalid_type_reason(value, "f64");
        update.*field.number = value.get<double>();
    }
    return std::nullopt;
}

}  // namespace

std::variant<Update, std::string> read_update(Json const& value) {
    Update update;
    if (value.is_object()) {
        for (auto const& [key, field_value] : value.items()) {
            for (auto const& field : update_fields) {
                if (key != field.name) continue;
                if (auto reason = set_field(update, field, field_value)) return *reason;
                break;
            }
        }
        return update;
    }
    if (value.is_array()) {
        if (value.size() > update_fields.size()) {
            return "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array";
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto reason = set_field(update, update_fields[i], value[i])) return *reason;
        }
        return update;
    }
    return invalid_type_reason(value, "struct Update");
}

}  // namespace corvane
