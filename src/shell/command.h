#pragma once
// A command call from a page script and its one-shot reply.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "shell/context.h"

namespace corvane {

class App;

// The outcome handed back to the page: its promise resolves (ok) or rejects with the JSON value.
struct ReplyOutcome {
    bool ok = true;
    std::string json;  // JSON text of the value
    friend bool operator==(ReplyOutcome const&, ReplyOutcome const&) = default;
};

// One-shot reply. The first resolve/reject wins; later ones are ignored. A reply that is dropped
// without an answer rejects with "command <name> did not reply", so a page never waits forever.
// Movable, so a handler may keep it and answer later on the event-loop thread.
class CommandReply {
public:
    using Sink = std::function<void(ReplyOutcome)>;
    CommandReply() = default;
    CommandReply(std::string command, Sink sink);
    CommandReply(CommandReply&&) noexcept;
    CommandReply& operator=(CommandReply&&) noexcept;
    CommandReply(CommandReply const&) = delete;
    CommandReply& operator=(CommandReply const&) = delete;
    ~CommandReply();

    void resolve(Json const& value);
    void resolve_ordered(OrderedJson const& value);  // keeps the field order, for replies written field by field
    void reject(Json const& value);          // reject("text") rejects with the JSON string "text"
    // `json_text` must be one JSON value; invalid text rejects with an error string instead.
    void resolve_json_text(std::string json_text);
    bool answered() const { return !m_sink; }

private:
    void finish(ReplyOutcome outcome);
    std::string m_command;
    Sink m_sink;
};

struct CommandCall {
    std::string name;
    Json args = Json::object();  // named arguments, keyed by argument name
    std::string webview_label;   // the calling webview
    std::string window_label;    // the window that holds it
    CallOrigin origin;           // local (the shell's asset pages) or remote with the page URL
    App* app = nullptr;          // the application handle
    CommandReply reply;
};

// The application's one command handler: true when it handled the call (and answered or kept the
// reply), false when the name is not one of its commands (the shell then fails the call).
using CommandHandler = std::function<bool(CommandCall&)>;

// The shell's argument-error texts:
//   invalid args `<arg>` for command `<command>`: <reason>
std::string invalid_args_text(std::string_view command, std::string_view arg, std::string_view reason);
// "command <command> missing required key <arg>"
std::string missing_key_reason(std::string_view command, std::string_view arg);
// "invalid type: <described value>, expected <expected>"
std::string invalid_type_reason(Json const& found, std::string_view expected);
// A short description of a JSON value for error texts: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(Json const& value);

// Command names of the shell's own window commands, handled by the shell after the permission check.
inline constexpr std::string_view k_cmd_start_dragging = "plugin:window|start_dragging";
inline constexpr std::string_view k_cmd_toggle_maximize = "plugin:window|internal_toggle_maximize";

}  // namespace corvane
