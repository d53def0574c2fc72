#include "platform/ipc/socket_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvane::test {

SocketPair make_socket_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    return SocketPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void peer_write(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const r = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;  // the other end went away; the test sees that elsewhere
        bytes.remove_prefix(static_cast<std::size_t>(r));
    }
}

std::string peer_read_available(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t const r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return out;
}

bool peer_sees_end(int fd) {
    char c;
    for (;;) {
        ssize_t const r = ::recv(fd, &c, 1, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        return r == 0;
    }
}

void peer_shutdown_write(int fd) { ::shutdown(fd, SHUT_WR); }

}  // namespace corvane::test
