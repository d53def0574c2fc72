#include "platform/os/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/os/sys_unix.h"

namespace corvane {

std::string encode_hand_over_frame(HandOverMessage const& message) {
    std::string frame(hand_over_header_size, '\0');
    for (int i = 0; i < 8; ++i) frame[i] = static_cast<char>((message.dw_data >> (8 * i)) & 0xFF);
    auto const size = static_cast<std::uint32_t>(message.payload.size());
    for (int i = 0; i < 4; ++i) frame[8 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    frame += message.payload;
    return frame;
}

FrameStatus parse_hand_over_frame(std::string_view bytes, HandOverMessage& out) {
    if (bytes.size() < hand_over_header_size) return FrameStatus::Incomplete;
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
    std::uint64_t dw_data = 0;
    for (std::size_t i = 0; i < 8; ++i) dw_data |= byte(i) << (8 * i);
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) size |= byte(8 + i) << (8 * i);
    if (size > hand_over_max_payload) return FrameStatus::Invalid;
    if (bytes.size() < hand_over_header_size + size) return FrameStatus::Incomplete;
    out.dw_data = dw_data;
    out.payload.assign(bytes.substr(hand_over_header_size, size));
    return FrameStatus::Complete;
}

namespace {

constexpr int listen_backlog = SOMAXCONN;
// Connections read at once. While that many are open the listening socket is not accepted from:
// later senders wait in its queue (or retry when the queue is full) instead of being turned away.
constexpr std::size_t max_connections = 64;

// The address of a socket file. A path too long for sun_path is reached through the folder that
// holds it, open as /proc/self/fd/N, which the kernel resolves like the full path.
struct SocketAddress {
    sockaddr_un address{};
    UniqueFd folder;  // held while the address is in use
};

std::optional<SocketAddress> unix_address(std::string const& path) {
    SocketAddress out;
    out.address.sun_family = AF_UNIX;
    auto fits = [&](std::string const& text) {
        if (text.empty() || text.size() >= sizeof out.address.sun_path) return false;
        std::memcpy(out.address.sun_path, text.data(), text.size());
        return true;
    };
    if (fits(path)) return out;
    std::size_t const slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
    std::string const folder = slash == 0 ? "/" : path.substr(0, slash);
    out.folder = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) return std::nullopt;
    if (!fits("/proc/self/fd/" + std::to_string(out.folder.get()) + path.substr(slash))) return std::nullopt;
    return out;
}

// The user id of the process at the other end of a connected Unix socket.
std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return cred.uid;
}

std::string mode_text(mode_t mode) {
    char text[8];
    // At most four digits: the text always fits.
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out or error.
bool wait_until(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int const n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

Result<void> ensure_private_dir(std::string const& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys::errno_error("couldn't create " + dir, errno);
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return sys::errno_error("couldn't inspect " + dir, errno);
    if (!S_ISDIR(st.st_mode)) return Error{dir + " is not a folder"};
    if (st.st_uid != ::geteuid()) return Error{dir + " belongs to another user"};
    if ((st.st_mode & 077) != 0) return Error{dir + " is open to other users (mode " + mode_text(st.st_mode) + ")"};
    return success();
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::try_acquire(std::string const& path) {
    UniqueFd fd(sys::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600); }));
    if (!fd) return sys::errno_error("couldn't open " + path, errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return sys::errno_error("couldn't inspect " + path, errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return Error{path + " is not a lock file of this user"};
    if (sys::retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
        return sys::errno_error("couldn't lock " + path, errno);
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(fd)));
}

InstanceListener::InstanceListener(std::string path, UniqueFd socket, UniqueFd epoll, UniqueFd timer,
                                   std::uint64_t device, std::uint64_t inode, std::chrono::milliseconds stall_limit)
    : m_path(std::move(path)),
      m_socket(std::move(socket)),
      m_epoll(std::move(epoll)),
      m_timer(std::move(timer)),
      m_device(device),
      m_inode(inode),
      m_stall_limit(stall_limit) {}

Result<std::unique_ptr<InstanceListener>> InstanceListener::listen(std::string const& socket_path,
                                                                  std::chrono::milliseconds stall_limit) {
    // The socket is bound under a temporary name, given its mode, then renamed into place, so it is
    // never visible under its real name with the looser mode that bind() gives it.
    std::string const temp = socket_path + ".tmp-" + std::to_string(::getpid());
    auto address = unix_address(temp);
    if (!address) return Error{"socket path too long: " + socket_path};

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return sys::errno_error("couldn't create a socket", errno);
    ::unlink(temp.c_str());
    if (::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address->address), sizeof address->address) != 0)
        return sys::errno_error("couldn't bind " + temp, errno);
    auto fail = [&](std::string const& what) {
        int const err = errno;
        ::unlink(temp.c_str());
        return sys::errno_error(what, err);
    };
    if (::chmod(temp.c_str(), 0600) != 0) return fail("couldn't set the mode of " + temp);
    if (::listen(socket.get(), listen_backlog) != 0) return fail("couldn't listen on " + temp);
    if (::rename(temp.c_str(), socket_path.c_str()) != 0) return fail("couldn't move the socket to " + socket_path);

    struct stat st{};
    if (::stat(socket_path.c_str(), &st) != 0) return sys::errno_error("couldn't inspect " + socket_path, errno);

    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) return sys::errno_error("couldn't create an epoll set", errno);
    // Fires when the oldest open connection has had its time, so that a stalled sender is closed
    // even though it never makes its own connection readable again.
    UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer) return sys::errno_error("couldn't create a timer", errno);
    for (int fd : {socket.get(), timer.get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
            return sys::errno_error("couldn't watch " + socket_path, errno);
    }

    return std::unique_ptr<InstanceListener>(new InstanceListener(
        socket_path, std::move(socket), std::move(epoll), std::move(timer), static_cast<std::uint64_t>(st.st_dev),
        static_cast<std::uint64_t>(st.st_ino), stall_limit));
}

InstanceListener::~InstanceListener() { remove_socket_file(); }

void InstanceListener::remove_socket_file() const {
    struct stat st{};
    if (::stat(m_path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == m_device &&
        static_cast<std::uint64_t>(st.st_ino) == m_inode)
        ::unlink(m_path.c_str());
}

void InstanceListener::stop_accepting() {
    if (m_dispatching) {
        m_stop_asked = true;
        return;
    }
    if (!m_socket) return;
    remove_socket_file();
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, m_socket.get(), nullptr);
    // Closing it resets the connections still in its queue.
    m_socket.reset();
    for (auto const& [fd, connection] : m_connections) ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    m_connections.clear();
    rearm();
}

void InstanceListener::accept_ready() {
    for (;;) {
        int const raw = ::accept4(m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (raw < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nothing more waits
        }
        UniqueFd connection(raw);
        // The folder keeps other users out; this check also turns away those who get past it
        // (root, or a process that was handed an open descriptor of the folder).
        auto const uid = peer_uid(raw);
        if (!uid || *uid != ::geteuid()) continue;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = raw;
        if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, raw, &event) != 0) continue;
        m_connections.emplace(raw, Connection{std::move(connection), {}, std::chrono::steady_clock::now() + m_stall_limit});
        if (m_connections.size() >= max_connections) return;
    }
}

void InstanceListener::close_connection(int fd) {
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    m_connections.erase(fd);
}

void InstanceListener::close_stalled() {
    std::uint64_t expirations = 0;
    (void)::read(m_timer.get(), &expirations, sizeof expirations);
    auto const now = std::chrono::steady_clock::now();
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, it->first, nullptr);
        it = m_connections.erase(it);
    }
}

void InstanceListener::rearm() {
    // Accept only while there is room; the listening socket stays watched but is not polled for
    // input while full, so a full set does not keep the loop busy.
    bool const full = m_connections.size() >= max_connections;
    if (m_socket && full != m_accept_paused) {
        epoll_event event{};
        event.events = full ? 0u : static_cast<std::uint32_t>(EPOLLIN);
        event.data.fd = m_socket.get();
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, m_socket.get(), &event);
        m_accept_paused = full;
    }
    itimerspec spec{};
    if (!m_connections.empty()) {
        auto earliest = m_connections.begin()->second.deadline;
        for (auto const& [fd, connection] : m_connections) earliest = std::min(earliest, connection.deadline);
        auto const left = std::max<std::chrono::nanoseconds>(earliest - std::chrono::steady_clock::now(),
                                                              std::chrono::nanoseconds(1));
        spec.it_value.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    ::timerfd_settime(m_timer.get(), 0, &spec, nullptr);  // all zero: disarmed
}

bool InstanceListener::read_ready(Connection& connection, std::function<void(HandOverMessage const&)> const& on_message) {
    char chunk[65536];
    for (;;) {
        ssize_t const n = ::read(connection.fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        if (n == 0) return true;  // the sender went away before its message was whole
        connection.buffer.append(chunk, static_cast<std::size_t>(n));
        HandOverMessage message;
        switch (parse_hand_over_frame(connection.buffer, message)) {
            case FrameStatus::Incomplete:
                continue;
            case FrameStatus::Invalid:
                return true;
            case FrameStatus::Complete: {
                on_message(message);
                char const answer = 1;
                (void)::send(connection.fd.get(), &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                return true;
            }
        }
    }
}

void InstanceListener::dispatch(std::function<void(HandOverMessage const&)> const& on_message) {
    // A callback that spins a nested main loop must not re-enter while a connection is half handled.
    if (m_dispatching) return;
    m_dispatching = true;
    epoll_event events[max_connections + 2];
    for (;;) {
        int const n = ::epoll_wait(m_epoll.get(), events, static_cast<int>(std::size(events)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            int const fd = events[i].data.fd;
            if (fd == m_socket.get()) {
                if (m_connections.size() < max_connections) accept_ready();
                continue;
            }
            if (fd == m_timer.get()) {
                close_stalled();
                continue;
            }
            auto it = m_connections.find(fd);
            if (it == m_connections.end()) continue;
            if (read_ready(it->second, on_message)) close_connection(fd);
        }
        rearm();
    }
    rearm();
    m_dispatching = false;
    if (m_stop_asked) stop_accepting();
}

SendResult send_hand_over(std::string const& socket_path, HandOverMessage const& message,
                          std::chrono::milliseconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    auto result = [](SendStatus status, std::string error) { return SendResult{status, std::move(error)}; };

    struct stat st{};
    if (::lstat(socket_path.c_str(), &st) != 0) {
        if (errno == ENOENT) return result(SendStatus::NotListening, socket_path + " does not exist");
        return result(SendStatus::Failed, sys::errno_error("couldn't inspect " + socket_path, errno).text);
    }
    if (!S_ISSOCK(st.st_mode)) return result(SendStatus::Refused, socket_path + " is not a socket");
    if (st.st_uid != ::geteuid()) return result(SendStatus::Refused, socket_path + " belongs to another user");
    if ((st.st_mode & 077) != 0)
        return result(SendStatus::Refused, socket_path + " is open to other users (mode " + mode_text(st.st_mode) + ")");

    auto address = unix_address(socket_path);
    if (!address) return result(SendStatus::Failed, "socket path too long: " + socket_path);
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return result(SendStatus::Failed, sys::errno_error("couldn't create a socket", errno).text);
    if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address->address), sizeof address->address) != 0) {
        int const err = errno;
        // A socket file without a listener (a copy that died), or one whose queue is full.
        if (err == ECONNREFUSED || err == ENOENT || err == EAGAIN)
            return result(SendStatus::NotListening, sys::errno_error("couldn't connect to " + socket_path, err).text);
        if (err != EINPROGRESS && err != EINTR)
            return result(SendStatus::Failed, sys::errno_error("couldn't connect to " + socket_path, err).text);
        if (!wait_until(socket.get(), POLLOUT, deadline))
            return result(SendStatus::Failed, "couldn't connect to " + socket_path + ": timed out");
        int so_error = 0;
        socklen_t length = sizeof so_error;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &so_error, &length);
        if (so_error != 0)
            return result(SendStatus::NotListening, sys::errno_error("couldn't connect to " + socket_path, so_error).text);
    }
    auto const uid = peer_uid(socket.get());
    if (!uid || *uid != ::geteuid())
        return result(SendStatus::Refused, "the process listening on " + socket_path + " is another user's");

    if (message.payload.size() > hand_over_max_payload)
        return result(SendStatus::Failed, "hand-over payload too large");
    std::string const frame = encode_hand_over_frame(message);
    std::string_view left = frame;
    while (!left.empty()) {
        ssize_t const n = ::send(socket.get(), left.data(), left.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            left.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET)
            return result(SendStatus::CutShort, sys::errno_error("couldn't send the hand-over", errno).text);
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return result(SendStatus::Failed, sys::errno_error("couldn't send the hand-over", errno).text);
        if (!wait_until(socket.get(), POLLOUT, deadline))
            return result(SendStatus::Failed, "couldn't send the hand-over: timed out");
    }

    for (;;) {
        if (!wait_until(socket.get(), POLLIN, deadline))
            return result(SendStatus::Failed, "no answer to the hand-over: timed out");
        char answer = 0;
        ssize_t const n = ::recv(socket.get(), &answer, 1, 0);
        if (n == 1) return result(SendStatus::Delivered, {});
        if (n == 0) return result(SendStatus::CutShort, "the first copy closed the connection without answering");
        if (errno == ECONNRESET)
            return result(SendStatus::CutShort, sys::errno_error("no answer to the hand-over", errno).text);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return result(SendStatus::Failed, sys::errno_error("no answer to the hand-over", errno).text);
    }
}

}  // namespace corvane
