#include "platform/os/sys_unix.h"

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

}  // namespace sys
}  // namespace corvane
