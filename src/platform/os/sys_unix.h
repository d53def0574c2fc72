#pragma once
// System-call hygiene shared by the Unix sources of the platform module. Internal: not for app code.

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace corvane::sys {

// Repeats a call that failed with EINTR.
template <class F>
auto retry_eintr(F&& call) {
    decltype(call()) r;
    do {
        r = call();
    } while (r == -1 && errno == EINTR);
    return r;
}

// strerror text of an errno value ("Permission denied").
std::string errno_text(int err);

// "what: errno text", e.g. "couldn't open /x/y: No such file or directory".
Error errno_error(std::string_view what, int err);

// What `write_all` writes to. A socket is written with MSG_NOSIGNAL: a peer that has gone away is
// an error there, not a process-ending SIGPIPE.
enum class Sink { File, Socket };

// Writes every byte, repeating short writes and EINTR. A failed write, or one that reports zero
// bytes, fails as "<what>: <reason>".
Result<void> write_all(int fd, std::span<std::byte const> bytes, Sink sink, std::string_view what);

}  // namespace corvane::sys
