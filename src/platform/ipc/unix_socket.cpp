#include "platform/ipc/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/os/sys_unix.h"

namespace corvane {
namespace {

// Milliseconds for poll(2) until `deadline`, rounded up so that a wait never ends early; -1 for
// the time point that stands for "no deadline".
int poll_timeout(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (deadline == steady_clock::time_point::max()) return -1;
    auto const left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return 0;
    auto const ms = ceil<milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// A connect(2) that is under way (EINPROGRESS, or EINTR, after which it goes on in the
// background): waits for it to settle until `deadline` and takes its outcome from SO_ERROR,
// instead of calling connect(2) again. ETIMEDOUT when the deadline passes first.
int finish_connect(int fd, std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        int const n = ::poll(&p, 1, poll_timeout(deadline));
        if (n > 0) break;
        if (n == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

}  // namespace

Result<UniqueFd> connect_unix_socket(std::string_view path, std::chrono::steady_clock::time_point deadline) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs its terminating NUL inside sun_path; a longer one would be cut silently.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return Error{"connect: socket path too long"};
    if (path.find('\0') != std::string_view::npos) return Error{"connect: socket path holds a NUL byte"};
    std::memcpy(addr.sun_path, path.data(), path.size());

    // Connected without blocking: a blocking connect(2) to a listener whose queue is full waits
    // until it accepts, which a hung listener never does. A Unix listener in that state fails a
    // non-blocking connect at once with EAGAIN; that counts as this socket's failure.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return sys::errno_error("socket", errno);

    if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0) {
        int err = errno;
        if (err == EINPROGRESS || err == EINTR) err = finish_connect(fd.get(), deadline);
        if (err != 0) return sys::errno_error("connect", err);
    }
    // The stream itself blocks; its reads bound their own waits.
    int const flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return sys::errno_error("fcntl", errno);
    return fd;
}

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || len != sizeof peer) return false;
    return peer.uid == ::geteuid();
}

bool peer_hung_up(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    for (;;) {
        int const n = ::poll(&p, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return true;  // a descriptor that poll refuses is no connection
        return n > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
    }
}

Result<void> read_exact(int fd, std::span<std::uint8_t> out, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < out.size()) {
        pollfd p{fd, POLLIN, 0};
        int const ready = ::poll(&p, 1, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return sys::errno_error("read", errno);
        }
        if (ready == 0) return Error{"read: timed out"};

        ssize_t const n = ::recv(fd, out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return sys::errno_error("read", errno);
        }
        if (n == 0) return Error{"read: the peer ended the stream"};
        done += static_cast<std::size_t>(n);
    }
    return success();
}

}  // namespace corvane
