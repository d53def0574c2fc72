#pragma once
// The wire format of Discord's local IPC: frames, the payloads this application sends, and the
// error kinds of the connection with their fixed texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/json/json.h"
#include "platform/result.h"
#include "presence/activity.h"

namespace corvane {

// Frame header: opcode, then payload length, both unsigned 32-bit little-endian.
inline constexpr std::size_t ipc_header_size = 8;

enum class IpcOpcode : std::uint32_t {
    Handshake = 0,
    Frame = 1,
    Close = 2,
};

// The kind of a failed IPC operation. Its text is fixed by the kind alone.
enum class IpcError : std::uint8_t {
    DecodeOpcode,
    DecodeHeader,
    InvalidUtf8,
    ParseJson,
    SocketNotFound,
    ConnectFailed,
    NotConnected,
    ReadFailed,
    WriteFailed,
    FlushFailed,
};

std::string_view ipc_error_text(IpcError error);

// A value or an IpcError.
template <class T>
using IpcResult = Result<T, IpcError>;

// One frame as it goes over the wire: header and payload bytes.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload);

struct IpcHeader {
    std::uint32_t opcode = 0;
    std::uint32_t length = 0;
};
IpcHeader decode_ipc_header(std::array<std::uint8_t, ipc_header_size> const& bytes);

// {"client_id":...,"v":1}
Json handshake_payload(std::string_view client_id);

// Discord's activity object for `w`: a listening activity with the song's page as its button.
Json activity_object(WantedActivity const& w);

// The SET_ACTIVITY command: showing `activity`, or clearing when it is absent.
Json set_activity_command(std::optional<WantedActivity> const& activity, std::uint32_t pid, std::string nonce);

// The payload of the close frame: {}.
Json close_payload();

// The string at the JSON Pointer "/data/message" of a reply; nothing when that value is absent or
// of another type (the refused line then names an unknown error).
std::optional<std::string> read_reply_error_message(Json const& reply);

}  // namespace corvane
