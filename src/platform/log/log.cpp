#include "platform/log/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace corvane {
namespace {

// constinit and trivially destructible: safe to take from a detached thread during process exit.
constinit std::mutex log_mutex;

}  // namespace

void log_line(std::string_view line) {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    if (whole.empty() || whole.back() != '\n') whole.push_back('\n');

    std::lock_guard lock(log_mutex);
    std::size_t done = 0;
    while (done < whole.size()) {
        ssize_t const n = ::write(STDERR_FILENO, whole.data() + done, whole.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a broken standard error
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace corvane
