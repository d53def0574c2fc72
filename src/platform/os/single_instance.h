#pragma once
// The Linux transport of the single-instance hand-over: a lock file that the first copy holds, and a
// Unix socket on which it receives `dwData` and the payload bytes of the Windows WM_COPYDATA message.
//
// Both live in a folder that only the current user can reach, and both ends check that the peer
// process runs as the same user, so a hand-over never crosses from one user to another.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/os/unique_fd.h"
#include "platform/result.h"

namespace corvane {

// One hand-over message as it travels.
struct HandOverMessage {
    std::uint64_t dw_data = 0;
    std::string payload;
    friend bool operator==(HandOverMessage const&, HandOverMessage const&) = default;
};

// On the socket a message is 8 bytes of `dw_data` and 4 bytes of payload length (both little
// endian), then the payload; the receiver answers with one byte once it has handled the message.
inline constexpr std::size_t hand_over_header_size = 12;
inline constexpr std::size_t hand_over_max_payload = std::size_t{4} << 20;
std::string encode_hand_over_frame(HandOverMessage const& message);

enum class FrameStatus { Incomplete, Complete, Invalid };
// Reads the message at the start of `bytes`; Invalid when it announces more than the maximum.
FrameStatus parse_hand_over_frame(std::string_view bytes, HandOverMessage& out);

// Creates `dir` (mode 0700) when it is missing, then checks that it is a real folder (not a link),
// owned by this user, with no permission for group or others. Its parent must exist.
Result<void> ensure_private_dir(std::string const& dir);

// An exclusive lock on a file, held for as long as the object lives.
class InstanceLock {
public:
    // Takes the lock on `path` (created mode 0600 when missing) without waiting. The result holds
    // nullptr when another process holds the lock.
    static Result<std::unique_ptr<InstanceLock>> try_acquire(std::string const& path);

    InstanceLock(InstanceLock const&) = delete;
    InstanceLock& operator=(InstanceLock const&) = delete;

private:
    explicit InstanceLock(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

// The first copy's end: a listening socket plus the connections being read, all behind one
// descriptor that becomes readable when there is work, for an event loop to watch.
class InstanceListener {
public:
    // Binds `socket_path` with mode 0600, replacing a socket left behind by an earlier process.
    // The caller holds the instance lock, so no live copy owns that old socket. A connection whose
    // message is not whole within `stall_limit` of its acceptance is closed.
    static Result<std::unique_ptr<InstanceListener>> listen(std::string const& socket_path,
                                                            std::chrono::milliseconds stall_limit = std::chrono::seconds(10));
    // Removes the socket file, unless another process has replaced it meanwhile.
    ~InstanceListener();

    InstanceListener(InstanceListener const&) = delete;
    InstanceListener& operator=(InstanceListener const&) = delete;

    // Readable (poll/epoll/GLib watch for input) while connections or messages wait.
    int fd() const { return m_epoll.get(); }

    // Accepts and reads whatever is ready, never blocking, and closes stalled connections.
    // Connections from another user are closed unread. `on_message` runs for each complete
    // message, then the sender gets its answer.
    void dispatch(std::function<void(HandOverMessage const&)> const& on_message);

    std::size_t pending_connections() const { return m_connections.size(); }
    // Takes nothing more: removes the socket file and closes the socket, which resets the
    // connections waiting in its queue, and closes those being read, unanswered. Their senders
    // find no copy listening any more. fd() stays valid (and quiet). Asked inside dispatch(), it
    // is done when dispatch() returns.
    void stop_accepting();

private:
    struct Connection {
        UniqueFd fd;
        std::string buffer;
        std::chrono::steady_clock::time_point deadline;
    };
    InstanceListener(std::string path, UniqueFd socket, UniqueFd epoll, UniqueFd timer, std::uint64_t device,
                     std::uint64_t inode, std::chrono::milliseconds stall_limit);
    void accept_ready();
    void remove_socket_file() const;
    void close_connection(int fd);
    void close_stalled();
    // Pauses or resumes accepting by the room left, and sets the timer for the next deadline.
    void rearm();
    // Reads from one connection; true when it is finished with (and may be closed).
    bool read_ready(Connection& connection, std::function<void(HandOverMessage const&)> const& on_message);

    std::string m_path;
    UniqueFd m_socket;
    UniqueFd m_epoll;
    UniqueFd m_timer;
    std::uint64_t m_device;
    std::uint64_t m_inode;
    std::chrono::milliseconds m_stall_limit;
    std::map<int, Connection> m_connections;
    bool m_accept_paused = false;
    bool m_dispatching = false;
    bool m_stop_asked = false;
};

// How one attempt to hand over went.
enum class SendStatus {
    Delivered,     // the first copy answered
    NotListening,  // no socket yet, or nobody accepts on it: worth another try
    Refused,       // the socket or its owner is not this user's alone: nothing was sent
    CutShort,      // the first copy closed the connection before answering: worth another try
    Failed,        // connected, but the message or the answer did not get through in time
};
struct SendResult {
    SendStatus status = SendStatus::Failed;
    std::string error;  // what went wrong, for every status but Delivered
};

// One attempt: connects to `socket_path`, checks that the socket file and the listening process
// belong to this user, sends `message` and waits for the answer; `limit` bounds the whole exchange.
SendResult send_hand_over(std::string const& socket_path, HandOverMessage const& message,
                          std::chrono::milliseconds limit);

}  // namespace corvane
