#include "platform/os/process.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os/sys_unix.h"

namespace corvane {

Result<std::string> executable_path() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t const n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return sys::errno_error("couldn't read /proc/self/exe", errno);
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);  // possibly cut off: try again with more room
    }
}

std::string current_dir_or_empty() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace corvane
