#include "platform/os/sys_unix.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/os/unique_fd.h"

namespace corvane {

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

namespace sys {

std::string errno_text(int err) {
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not be `buffer`.
    char const* text = ::strerror_r(err, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(err);
}

Error errno_error(std::string_view what, int err) {
    return Error{std::string(what) + ": " + errno_text(err)};
}

Result<void> write_all(int fd, std::span<std::byte const> bytes, Sink sink, std::string_view what) {
    while (!bytes.empty()) {
        ssize_t const n = retry_eintr([&] {
            return sink == Sink::Socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                        : ::write(fd, bytes.data(), bytes.size());
        });
        if (n < 0) return errno_error(what, errno);
        if (n == 0) return Error{std::string(what) + ": nothing written"};
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return success();
}

}  // namespace sys
}  // namespace corvane
