#include "main/bridge_text.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "platform/text/log_escape.h"
#include "shell/command.h"

namespace corvane {

std::string page_call_script(std::string_view name, Json const& argument) {
    std::string script = "window.qx && qx.";
    script += name;
    script += '(';
    script += to_compact(argument);
    script += ')';
    return script;
}

std::string click_or_assign_script(std::string_view selector, std::string_view url) {
    return "(() => { const a = document.querySelector(" + json_string(selector) +
           "); if (a) a.click(); else location.assign(" + json_string(url) + "); })()";
}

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

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    append_log_escaped(out, text);
    out += '"';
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

std::string whole_number_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // printf rounds to nearest with ties to even and prints every integral digit.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
}

std::string presence_log_line(Update const& update) {
    std::string line = "[presence] ";
    line += update.state;
    line += ' ';
    append_quoted(line, update.title);
    line += " by ";
    append_quoted(line, update.artist);
    line += " at ";
    line += whole_number_text(update.position);
    line += '/';
    line += whole_number_text(update.duration);
    line += 's';
    return line;
}

Json nav_state_json(bool back, bool forward) {
    Json nav = Json::object();
    nav["back"] = back;
    nav["forward"] = forward;
    return nav;
}

Json now_playing_to_json(NowPlaying const& now) {
    Json value = Json::object();
    value["state"] = now.state;
    value["title"] = now.title;
    value["artist"] = now.artist;
    value["url"] = now.url;
    return value;
}

std::string bar_state_text(BarStateValues const& v) {
    OrderedJson now;
    now["state"] = v.now.state;
    now["title"] = v.now.title;
    now["artist"] = v.now.artist;
    now["url"] = v.now.url;
    OrderedJson nav;
    nav["back"] = v.back;
    nav["forward"] = v.forward;
    OrderedJson state;
    state["maximized"] = v.maximized;
    state["loading"] = v.loading;
    state["nav"] = std::move(nav);
    state["now"] = std::move(now);
    return to_compact(state);
}

}  // namespace corvane
