#pragma once
// Test peers on real sockets: a temporary runtime folder, listeners, and a small Discord stand-in
// that serves a Unix socket on its own thread (the socket pair is platform/ipc/socket_peer.h).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ipc/ipc_transport.h"
#include "platform/ipc/socket_peer.h"
#include "platform/json/json.h"
#include "platform/os/unique_fd.h"

namespace corvane::test {

// A folder under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

// An environment in which $XDG_RUNTIME_DIR is `dir` and nothing else is set, for a connector that
// searches the sockets there (make_ipc_connector).
EnvLookup runtime_env(std::string dir);

// Sets an environment variable for the life of the object; restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(char const* name, char const* value);  // nullptr unsets
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// A listening Unix socket at `path`.
UniqueFd listen_unix(std::string const& path, int backlog = 8);

// A listener at `path` that never accepts and whose queue is already full, as a hung Discord
// client's becomes: connecting to it can only wait or fail.
class FullListener {
public:
    explicit FullListener(std::string const& path);
    FullListener(FullListener const&) = delete;
    FullListener& operator=(FullListener const&) = delete;

private:
    UniqueFd m_listen;
    std::vector<UniqueFd> m_queued;
};

// A listener at `path` in a child process that runs as another user (uid and gid 65534) from
// before it listens, and never accepts. Needs root; the child is killed on destruction.
class ForeignListener {
public:
    explicit ForeignListener(std::string const& path);
    ~ForeignListener();
    ForeignListener(ForeignListener const&) = delete;
    ForeignListener& operator=(ForeignListener const&) = delete;

private:
    void stop();
    int m_pid = -1;
};

struct ServerFrame {
    int connection = 0;  // 1 for the first accepted connection, and so on
    std::uint32_t opcode = 0;
    std::string payload;  // the bytes as received
    std::size_t wire_size = 0;
};

// A Discord stand-in on a Unix socket: answers the handshake with a READY dispatch and every
// SET_ACTIVITY with an acknowledgement, and records every frame. Runs on its own thread.
class DiscordServer {
public:
    explicit DiscordServer(std::string path);
    ~DiscordServer();
    DiscordServer(DiscordServer const&) = delete;
    DiscordServer& operator=(DiscordServer const&) = delete;

    // Closes the current connection, as a Discord client that quits does; returns once closed.
    void drop_connection();

    std::vector<ServerFrame> frames() const;
    // Waits (at most `guard`, a safety net against a hung test) until `done` holds for the frames.
    bool wait_for(std::function<bool(std::vector<ServerFrame> const&)> const& done,
                  std::chrono::seconds guard = std::chrono::seconds(20)) const;

private:
    void run();
    void command(char c);

    std::string m_path;
    UniqueFd m_listen;
    UniqueFd m_ctl_read;
    UniqueFd m_ctl_write;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ServerFrame> m_frames;
    int m_commands_done = 0;
    std::thread m_thread;
};

}  // namespace corvane::test
