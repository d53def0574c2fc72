/*
 * Builds real-socket fixtures for the presence tests: temporary folders and environment overrides,
 * listeners that are full or owned by another user, and a Discord-like server. DiscordServer owns
 * a listening socket and a control pipe, and its constructor starts run() on a thread. The test
 * thread reaches that thread only through single command bytes on the pipe and through m_frames
 * and m_commands_done. Both of those are guarded by m_mutex and announced on m_changed. Frames
 * read from the socket are recorded before any reply is written, so wait_for sees a request even
 * while its answer is still being sent.
 */
#include "presence/unix_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "presence/ipc_frame.h"

namespace corvane::test {
namespace {

// errno is read while the message is built, so callers invoke this straight after the failing
// call; checks where errno means nothing, such as a path that is too long, throw their own
// runtime_error instead.
[[noreturn]] void fail(std::string const& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Loops until exactly n bytes arrive and retries reads cut short by a signal. It returns false on
// end of stream (read gives 0) or on any other error, so a peer that closes mid-frame counts as a
// failure. An n of 0 returns true without reading.
bool read_exact_blocking(int fd, char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t const r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place inside tmpl's buffer and creates the folder
    // with owner-only rights, so tmpl already holds the final name when it is stored.
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-presence-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    m_path = tmpl;
}

TempDir::~TempDir() {
    // Errors are swallowed because a destructor must not throw; a folder that is already gone is
    // not a failure.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

EnvLookup runtime_env(std::string dir) {
    // Only XDG_RUNTIME_DIR has a value and every other name reports unset, so the connector under
    // test sees none of the process's real environment.
    return [dir = std::move(dir)](char const* name) -> std::optional<std::string> {
        if (std::strcmp(name, "XDG_RUNTIME_DIR") == 0) return dir;
        return std::nullopt;
    };
}

ScopedEnv::ScopedEnv(char const* name, char const* value) : m_name(name) {
    // The old value is copied into m_old before setenv, because the pointer that getenv returns
    // may be invalidated by a later change to the same variable.
    if (char const* old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    // m_had tells an unset variable apart from one set to an empty string, so a variable that was
    // unset is removed again rather than left empty.
    if (m_had) {
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

UniqueFd listen_unix(std::string const& path, int backlog) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) fail("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero, which addr{} already supplies; a path of exactly
    // sizeof sun_path bytes would leave no room for it.
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    ::unlink(path.c_str());
    // bind fails if a file already sits at path, hence the unlink just before it; the unlink's
    // failure for a missing file is ignored.
    if (::bind(fd.get(), reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0) fail("bind " + path);
    if (::listen(fd.get(), backlog) != 0) fail("listen");
    return fd;
}

// A backlog of 0 keeps the accept queue as short as the kernel allows, so only a few connections
// are needed to fill it.
FullListener::FullListener(std::string const& path) : m_listen(listen_unix(path, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Queue connections that nobody accepts until the kernel turns the next one away.
    for (int i = 0; i < 64; ++i) {
        // The socket is non-blocking, so a connect that finds the queue full returns EAGAIN at
        // once instead of waiting, and that errno ends the constructor successfully.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) fail("socket");
        if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0) {
            if (errno == EAGAIN) return;
            fail("connect " + path);
        }
        // Each queued connection is kept open in m_queued, because closing it would free its slot
        // in the queue again.
        m_queued.push_back(std::move(fd));
    }
    // This is reached only when all 64 connects were queued, which means the queue never filled.
    throw std::runtime_error("the queue of " + path + " never filled");
}

ForeignListener::ForeignListener(std::string const& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    // The child writes one byte to this pipe once it is listening, and the parent waits for that
    // byte.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) fail("pipe2");

    pid_t const pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // The child: system calls only. The peer credentials of a listener are taken at listen(2),
        // so the user changes before it.
        ::close(ready[0]);
        int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // bind runs before the user change, while the child still has the parent's rights over the
        // folder that holds path. Any failure ends the child with status 1, which closes its write
        // end of the pipe.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr) != 0) ::_exit(1);
        // setgid has to come before setuid, because once the user is no longer root the group can
        // no longer be changed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        if (::listen(fd, 8) != 0) ::_exit(1);
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        // pause returns only after a caught signal, hence the loop; the parent's SIGKILL ends the
        // child.
        for (;;) ::pause();
    }
    m_pid = pid;
    ::close(ready[1]);
    char c = 0;
    // The parent closed its own write end first, so if the child exits without writing, the read
    // sees end of stream and returns false instead of blocking forever.
    bool const listening = read_exact_blocking(ready[0], &c, 1);
    ::close(ready[0]);
    if (!listening) {
        // The constructor is about to throw, so the destructor will not run; stop is called here
        // to kill and reap the child.
        stop();
        throw std::runtime_error("the other user's listener did not start at " + path);
    }
}

ForeignListener::~ForeignListener() { stop(); }

void ForeignListener::stop() {
    // m_pid is -1 before the fork and after a first stop, so later calls do nothing.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // waitpid reaps the killed child so no zombie is left behind, and it is retried when a signal
    // interrupts it.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

// m_path is declared before m_listen, so it is already initialised when listen_unix reads it;
// reordering those members would break this.
DiscordServer::DiscordServer(std::string path) : m_path(std::move(path)), m_listen(listen_unix(m_path)) {
    int ctl[2];
    if (::pipe2(ctl, O_CLOEXEC) != 0) fail("pipe2");
    m_ctl_read.reset(ctl[0]);
    m_ctl_write.reset(ctl[1]);
    // The thread starts last, after the socket and both pipe ends exist, because run uses all of
    // them.
    m_thread = std::thread([this] { run(); });
}

DiscordServer::~DiscordServer() {
    // The 'q' byte makes run return from its poll loop. The join waits for that before the socket
    // file is unlinked.
    char const q = 'q';
    (void)!::write(m_ctl_write.get(), &q, 1);
    m_thread.join();
    ::unlink(m_path.c_str());
}

void DiscordServer::command(char c) {
    std::unique_lock lock(m_mutex);
    // The target is taken under m_mutex, and run increments m_commands_done under the same mutex,
    // so the wait cannot miss the increment. For example, with 2 commands done the target is 3,
    // and the call returns once run has handled this byte. The wait releases the lock so that run
    // can take it.
    int const target = m_commands_done + 1;
    (void)!::write(m_ctl_write.get(), &c, 1);
    m_changed.wait(lock, [&] { return m_commands_done >= target; });
}

void DiscordServer::drop_connection() { command('d'); }

// Returns a copy taken under the lock, so the caller can read it while run keeps appending.
std::vector<ServerFrame> DiscordServer::frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

bool DiscordServer::wait_for(std::function<bool(std::vector<ServerFrame> const&)> const& done,
                             std::chrono::seconds guard) const {
    std::unique_lock lock(m_mutex);
    // m_changed is notified after every recorded frame and every command, and done is evaluated
    // under the lock. The result is false if guard runs out before done holds.
    return m_changed.wait_for(lock, guard, [&] { return done(m_frames); });
}

void DiscordServer::run() {
    UniqueFd conn;
    int connections = 0;
    for (;;) {
        // The slot order sets the priority: the control pipe first, then new connections, then
        // data. Each handled branch continues, so one event is served per pass.
        pollfd fds[3] = {{m_ctl_read.get(), POLLIN, 0}, {m_listen.get(), POLLIN, 0}, {conn.get(), POLLIN, 0}};
        // Without a connection, the third slot (whose fd is -1) is left out of the count; the
        // timeout of -1 waits without limit.
        int const n = ::poll(fds, conn ? 3 : 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char c = 0;
            // A failed or short read means the pipe's write end is gone, and it is treated like
            // 'q'.
            if (::read(m_ctl_read.get(), &c, 1) != 1 || c == 'q') return;
            if (c == 'd') conn.reset();
            std::lock_guard lock(m_mutex);
            ++m_commands_done;
            m_changed.notify_all();
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int const fd = ::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                conn.reset(fd);  // a new client replaces the old one, as a single-user client does
                // connections counts accepted sockets and labels each recorded frame, so a test
                // can tell which connection sent it.
                ++connections;
            }
            continue;
        }
        // POLLHUP and POLLERR also lead into the read, which then fails and drops the connection.
        if (conn && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char header[ipc_header_size];
            if (!read_exact_blocking(conn.get(), header, sizeof header)) {
                conn.reset();
                continue;
            }
            std::array<std::uint8_t, ipc_header_size> bytes{};
            std::memcpy(bytes.data(), header, sizeof header);
            IpcHeader const h = decode_ipc_header(bytes);
            // The payload is sized from the header: a header announcing 20 bytes gives a 20-byte
            // payload and a wire_size of ipc_header_size + 20.
            std::string payload(h.length, '\0');
            if (h.length > 0 && !read_exact_blocking(conn.get(), payload.data(), h.length)) {
                conn.reset();
                continue;
            }
            {
                std::lock_guard lock(m_mutex);
                // The frame is recorded before any reply is written, so a waiter sees the request
                // even if the reply fails.
                m_frames.push_back(ServerFrame{connections, h.opcode, payload, ipc_header_size + h.length});
                m_changed.notify_all();
            }
            // Opcode 0, the handshake, gets a READY dispatch, 1 gets an acknowledgement, and 2
            // closes the connection; other opcodes are recorded with no reply.
            if (h.opcode == 0) {
                Json ready = {{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}, {"nonce", nullptr}};
                peer_write(conn.get(), encode_ipc_frame(1, to_compact(ready)));
            } else if (h.opcode == 1) {
                // If the payload is not valid JSON or has no nonce, the acknowledgement's nonce is
                // null.
                auto parsed = parse_json(payload);
                Json ack = {{"cmd", "SET_ACTIVITY"}, {"evt", nullptr}, {"data", nullptr},
                            {"nonce", parsed ? parsed->value("nonce", Json()) : Json()}};
                peer_write(conn.get(), encode_ipc_frame(1, to_compact(ack)));
            } else if (h.opcode == 2) {
                conn.reset();
            }
        }
    }
}

}  // namespace corvane::test
