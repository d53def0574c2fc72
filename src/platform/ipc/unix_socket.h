#pragma once
// Blocking stream sockets in the Unix domain, with the system-call hygiene kept in one place:
// close-on-exec descriptors, no SIGPIPE on a peer that went away, EINTR retried.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/os/unique_fd.h"
#include "platform/result.h"

namespace corvane {

// Connects a SOCK_STREAM socket to the socket file at `path`; the socket returned blocks. The
// connecting itself never blocks: it fails when the listener's queue is full, and when it is under
// way but not done by `deadline` (steady clock; time_point::max() for none). Fails for a path that
// does not fit in sockaddr_un (with its terminating NUL) or holds a NUL byte.
Result<UniqueFd> connect_unix_socket(std::string_view path, std::chrono::steady_clock::time_point deadline =
                                                                std::chrono::steady_clock::time_point::max());

// Whether the process at the other end of the connected Unix socket `fd` (for a listener: the one
// that called listen(2)) runs as this process's effective user. False when that cannot be told.
bool peer_is_this_user(int fd);

// Writing to a socket is sys::write_all (platform/os/sys_unix.h) with Sink::Socket.

// Whether the peer of the connected socket `fd` has closed its end, or the socket broke: poll(2)
// without waiting for a hang-up or an end of its stream. Reads and writes nothing.
bool peer_hung_up(int fd);

// Reads exactly out.size() bytes, repeating short reads. Fails when a read fails, when the peer
// ends the stream first, or when `deadline` (steady clock) passes before the last byte arrives.
Result<void> read_exact(int fd, std::span<std::uint8_t> out, std::chrono::steady_clock::time_point deadline);

}  // namespace corvane
