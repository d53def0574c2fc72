#pragma once
// The single-instance facility: one running copy per user. A later start hands its working
// directory and command line to the running copy and ends; the running copy gets them as a call of
// its callback on the main-loop thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/single_instance.h"
#include "platform/result.h"

namespace corvane {

// Called with the arguments (program path first) and the working directory of a later start.
using SecondInstanceCallback = std::function<void(std::vector<std::string> const& args, std::string const& cwd)>;

struct SingleInstanceOptions {
    std::string identifier;           // "io.corvane.desktop": names the lock and the socket
    std::vector<std::string> argv;    // this process's command line, program path first
    SecondInstanceCallback callback;  // the first copy's receiver
    // How a later start looks for the first copy: `tries` connection attempts with `retry_gap`
    // after each failed one (about a second in all), then one exchange bounded by `send_limit`.
    // The lock is tried before each wait: a copy that is going away listens no more but holds it
    // until it has ended, and this start then becomes the first copy.
    int tries = 40;
    std::chrono::milliseconds retry_gap{25};
    std::chrono::milliseconds send_limit{10'000};
    // Waits between attempts; empty for a real sleep. Tests count the waits instead.
    std::function<void(std::chrono::milliseconds)> sleep;
};

struct SingleInstanceStart;
Result<SingleInstanceStart> start_single_instance(SingleInstanceOptions options);

// The first copy's side: it holds the lock and receives hand-overs until it is destroyed.
class SingleInstance {
public:
    // A descriptor that becomes readable when a hand-over waits; watch it for input on the main
    // loop and call `dispatch` each time.
    int watch_fd() const { return m_listener ? m_listener->fd() : -1; }
    // Reads what has arrived without blocking and calls the callback once per complete hand-over of
    // form 1543 or 1542, synchronously; the sender is answered after the callback returns.
    void dispatch();
    // As the application begins to end: nothing more is taken (InstanceListener::stop_accepting),
    // so that no hand-over is answered that this copy could no longer act on. The lock is kept
    // until the process ends: a start meanwhile waits for it instead of reading files that this
    // copy is still writing, then starts as the first copy.
    void stop_accepting();
    // At exit: removes the socket, so that nothing is left to connect to. dispatch() does nothing
    // afterwards.
    void stop_listening();

    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

private:
    friend Result<SingleInstanceStart> start_single_instance(SingleInstanceOptions options);
    SingleInstance(std::unique_ptr<InstanceLock> lock, std::unique_ptr<InstanceListener> listener,
                   SecondInstanceCallback callback);

    std::unique_ptr<InstanceLock> m_lock;  // released last
    std::unique_ptr<InstanceListener> m_listener;
    SecondInstanceCallback m_callback;
};

// How a later start's hand-over ended. Whatever it is, that process ends with exit status 0.
enum class HandOverOutcome {
    Delivered,  // the first copy took it
    NotFound,   // no attempt was taken (nobody listening, or cut short each time) while the lock
                // stayed held: the link is lost
    Failed,     // refused, timed out or broken off: the link is lost
};

struct SingleInstanceStart {
    std::unique_ptr<SingleInstance> first;  // set in the first copy
    // In a later start (`first` empty): how the hand-over went and why, for diagnostics.
    HandOverOutcome outcome = HandOverOutcome::Delivered;
    std::string detail;

    bool is_first() const { return first != nullptr; }
};

// Decides which copy this process is. The first copy gets its receiver; so does a later start that
// finds the lock freed while it looks (the first copy ended). A later start has handed
// over (or given up) by the time this returns, and must end with exit status 0 without making any
// window. Errors: the runtime folder is missing or not private to the user, or the lock or socket
// cannot be set up.
Result<SingleInstanceStart> start_single_instance(SingleInstanceOptions options);

}  // namespace corvane
