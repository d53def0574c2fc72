#include "presence/ipc_frame.h"

#include "presence/site.h"

namespace corvane {
namespace {

void put_u32_le(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t get_u32_le(std::uint8_t const* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

std::string_view ipc_error_text(IpcError error) {
    switch (error) {
        case IpcError::DecodeOpcode: return "failed to decode opcode";
        case IpcError::DecodeHeader: return "failed to decode header";
        // The spelling is part of the fixed text of this kind; do not correct it.
        case IpcError::InvalidUtf8: return "failed to recieve valid UTF-8 response";
        case IpcError::ParseJson: return "failed to parse response json";
        case IpcError::SocketNotFound: return "failed to find IPC socket";
        case IpcError::ConnectFailed: return "failed to connect to IPC socket";
        case IpcError::NotConnected: return "not connected to IPC socket";
        case IpcError::ReadFailed: return "failed to read to IPC socket";
        case IpcError::WriteFailed: return "failed to write to IPC socket";
        case IpcError::FlushFailed: return "failed to flush IPC socket";
    }
    return "unknown IPC error";
}

std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload) {
    std::string out;
    out.reserve(ipc_header_size + payload.size());
    put_u32_le(out, opcode);
    put_u32_le(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

IpcHeader decode_ipc_header(std::array<std::uint8_t, ipc_header_size> const& bytes) {
    return IpcHeader{get_u32_le(bytes.data()), get_u32_le(bytes.data() + 4)};
}

// Every object below is a Json, whose keys are written in ascending byte order: that is the key
// order Discord gets for every payload.
Json handshake_payload(std::string_view client_id) {
    return Json{{"client_id", std::string(client_id)}, {"v", 1}};
}

Json activity_object(WantedActivity const& w) {
    Json timestamps = Json::object();
    if (w.end) timestamps["end"] = *w.end;
    timestamps["start"] = w.start;

    Json button = Json::object();
    button["label"] = "Listen on Corvane";
    button["url"] = w.link;

    Json assets = Json::object();
    assets["large_image"] = w.large_image;
    assets["large_text"] = w.large_text;
    assets["small_image"] = small_image_url();
    assets["small_text"] = "Corvane";

    Json activity = Json::object();
    activity["assets"] = std::move(assets);
    activity["buttons"] = Json::array({std::move(button)});
    activity["details"] = w.details;
    activity["details_url"] = w.link;
    activity["state"] = w.state_text;
    activity["status_display_type"] = 2;  // Discord shows `details` in the user's status
    activity["timestamps"] = std::move(timestamps);
    activity["type"] = 2;  // listening
    return activity;
}

Json set_activity_command(std::optional<WantedActivity> const& activity, std::uint32_t pid, std::string nonce) {
    Json args = Json::object();
    args["activity"] = activity ? activity_object(*activity) : Json(nullptr);
    args["pid"] = pid;

    Json command = Json::object();
    command["args"] = std::move(args);
    command["cmd"] = "SET_ACTIVITY";
    command["nonce"] = std::move(nonce);
    return command;
}

Json close_payload() { return Json::object(); }

std::optional<std::string> read_reply_error_message(Json const& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto data = reply.find("data");
    if (data == reply.end() || !data->is_object()) return std::nullopt;
    auto message = data->find("message");
    // Only a string is ever shown; a value of another type is not copied at all.
    if (message == data->end() || !message->is_string()) return std::nullopt;
    return message->get<std::string>();
}

}  // namespace corvane
