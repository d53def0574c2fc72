/*
 * Implements the one-shot command reply and the shell's argument-error texts. A reply holds its
 * sink until the first answer; every answer goes through finish, which empties the sink before
 * calling it, so any later answer is a no-op. A reply still holding a sink when it is destroyed,
 * or overwritten by move assignment, rejects with "command <name> did not reply". The error-text
 * helpers build the messages that describe_json_value feeds with a short description of the
 * offending value.
 */
#include "shell/command.h"

#include <cmath>
#include <utility>

namespace corvane {

CommandReply::CommandReply(std::string command, Sink sink)
    : m_command(std::move(command)), m_sink(std::move(sink)) {}

CommandReply::CommandReply(CommandReply&& other) noexcept
    : m_command(std::move(other.m_command)), m_sink(std::exchange(other.m_sink, nullptr)) {}

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
    if (this != &other) {
        // The reply being overwritten is answered first, so its page still gets a rejection
        // instead of waiting forever.
        if (m_sink) finish({false, json_string("command " + m_command + " did not reply")});
        m_command = std::move(other.m_command);
        m_sink = std::exchange(other.m_sink, nullptr);
    }
    return *this;
}

CommandReply::~CommandReply() {
    if (m_sink) finish({false, json_string("command " + m_command + " did not reply")});
}

void CommandReply::finish(ReplyOutcome outcome) {
    if (!m_sink) return;
    // The sink is cleared before it runs, so an answer given from inside the sink finds nothing
    // and returns, and answered() is already true there.
    Sink sink = std::exchange(m_sink, nullptr);
    sink(std::move(outcome));
}

void CommandReply::resolve(Json const& value) { finish({true, to_compact(value)}); }
void CommandReply::resolve_ordered(OrderedJson const& value) { finish({true, to_compact(value)}); }
void CommandReply::reject(Json const& value) { finish({false, to_compact(value)}); }

void CommandReply::resolve_json_text(std::string json_text) {
    // The text is parsed only to check it; on success it is handed on exactly as given, not
    // re-serialized.
    if (!parse_json(json_text)) {
        finish({false, json_string("command " + m_command + " replied with invalid JSON")});
        return;
    }
    finish({true, std::move(json_text)});
}

std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason) {
    std::string text = "invalid args `";
    text += arg;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

std::string missing_key_reason(std::string_view command, std::string_view arg) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += arg;
    return text;
}

std::string invalid_type_reason(Json const& found, std::string_view expected) {
    std::string text = "invalid type: " + describe_json_value(found) + ", expected ";
    text += expected;
    return text;
}

std::string describe_json_value(Json const& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: {
            double d = value.get<double>();
            std::string text = to_compact(value);
            // Whole floats print with a fraction, as a floating point value should read.
            if (std::isfinite(d) && text.find_first_of(".eE") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: return "string " + to_compact(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace corvane
