#include "shell/facilities/single_instance.h"

#include <thread>

#include "platform/log/log.h"
#include "platform/os/files.h"
#include "platform/os/process.h"
#include "platform/os/user_dirs.h"
#include "platform/os/win32_formats.h"
#include "platform/text/log_escape.h"
#include "platform/text/utf8.h"

namespace corvane {

SingleInstance::SingleInstance(std::unique_ptr<InstanceLock> lock, std::unique_ptr<InstanceListener> listener,
                               SecondInstanceCallback callback)
    : m_lock(std::move(lock)), m_listener(std::move(listener)), m_callback(std::move(callback)) {}

void SingleInstance::stop_listening() { m_listener.reset(); }

void SingleInstance::stop_accepting() {
    if (m_listener) m_listener->stop_accepting();
}

void SingleInstance::dispatch() {
    if (!m_listener) return;
    m_listener->dispatch([this](HandOverMessage const& message) {
        // Any other dwData is answered and otherwise ignored, as the window procedure does.
        auto hand_over = decode_copydata_payload(message.dw_data, message.payload);
        if (hand_over && m_callback) m_callback(hand_over->args, hand_over->cwd);
    });
}

namespace {

// A folder name from the environment, bounded and escaped for a diagnostic line.
std::string printable_path(std::string const& path) {
    constexpr std::size_t limit = 300;
    std::string const cut = utf8_repair(std::string_view(path).substr(0, limit));
    return log_escaped(cut) + (path.size() > limit ? "..." : "");
}

// The folder for the lock and the socket. Only a folder that this user alone can reach is safe:
// anyone who could write there could pose as the first copy and receive the links handed over.
// $XDG_RUNTIME_DIR normally is one; when it is not (left at 0755, or someone else's), the private
// fallback in the user's cache folder serves instead, with one line saying why.
Result<std::string> private_runtime_dir() {
    auto fallback = fallback_runtime_dir();
    auto given = runtime_dir();
    if (given && (!fallback || *given != *fallback)) {
        auto checked = ensure_private_dir(*given);
        if (checked) return *given;
        if (!fallback) return checked.error();
        log_line("[app] XDG_RUNTIME_DIR is not a private folder (" + printable_path(checked.error().text) +
                 "); keeping the single-instance lock in " + printable_path(*fallback));
    }
    if (!fallback) return fallback.error();
    // The fallback sits in the user's cache folder, which may not exist yet.
    if (std::size_t const slash = fallback->rfind('/'); slash != std::string::npos && slash > 0) {
        if (auto made = make_dirs(fallback->substr(0, slash)); !made) return made.error();
    }
    if (auto checked = ensure_private_dir(*fallback); !checked) return checked.error();
    return *fallback;
}

}  // namespace

Result<SingleInstanceStart> start_single_instance(SingleInstanceOptions options) {
    auto const names = single_instance_names(options.identifier);
    auto dir = private_runtime_dir();
    if (!dir) return Error{"single instance: " + dir.error().text};
    std::string const lock_path = *dir + "/" + names.mutex;
    std::string const socket_path = *dir + "/" + names.window_class;

    // The first copy: it holds the lock and listens.
    auto become_first = [&](std::unique_ptr<InstanceLock> lock) -> Result<SingleInstanceStart> {
        auto listener = InstanceListener::listen(socket_path);
        if (!listener) return Error{"single instance: " + listener.error().text};
        SingleInstanceStart start;
        start.first.reset(new SingleInstance(std::move(lock), std::move(*listener), std::move(options.callback)));
        return start;
    };
    auto lock = InstanceLock::try_acquire(lock_path);
    if (!lock) return Error{"single instance: " + lock.error().text};
    if (*lock) return become_first(std::move(*lock));

    // A later start. The first copy may still be setting up its socket, or be going away: one
    // that has begun to end listens no more but holds the lock until it has ended, and this start
    // takes its place then.
    HandOverMessage const message{copydata_nul_separated,
                                  encode_copydata_payload(current_dir_or_empty(), options.argv)};
    std::function<void(std::chrono::milliseconds)> sleep = options.sleep;
    if (!sleep) sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    SingleInstanceStart start;
    start.outcome = HandOverOutcome::NotFound;
    for (int attempt = 0; attempt < options.tries; ++attempt) {
        SendResult const sent = send_hand_over(socket_path, message, options.send_limit);
        if (sent.status == SendStatus::Delivered) {
            start.outcome = HandOverOutcome::Delivered;
            start.detail.clear();
            return start;
        }
        start.detail = sent.error;
        // Not yet listening, or busy enough to drop this attempt: the message was not taken.
        if (sent.status != SendStatus::NotListening && sent.status != SendStatus::CutShort) {
            start.outcome = HandOverOutcome::Failed;
            return start;
        }
        auto freed = InstanceLock::try_acquire(lock_path);
        if (!freed) return Error{"single instance: " + freed.error().text};
        if (*freed) return become_first(std::move(*freed));
        sleep(options.retry_gap);
    }
    return start;
}

}  // namespace corvane
