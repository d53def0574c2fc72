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

// Connects a blocking SOCK_STREAM socket to the socket file at `path`. Fails for a path that does
// not fit in sockaddr_un (with its terminating NUL) or holds a NUL byte.
Result<UniqueFd> connect_unix_socket(std::string_view path);

// Writes every byte, repeating short writes. A failed write, or one that reports zero bytes, fails.
Result<void> write_all(int fd, std::span<std::uint8_t const> bytes);

// Reads exactly out.size() bytes, repeating short reads. Fails when a read fails, when the peer
// ends the stream first, or when `deadline` (steady clock) passes before the last byte arrives.
Result<void> read_exact(int fd, std::span<std::uint8_t> out, std::chrono::steady_clock::time_point deadline);

}  // namespace corvane
