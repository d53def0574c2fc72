#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/ipc/ipc_transport.h"
#include "platform/ipc/unix_socket.h"
#include "platform/os/sys_unix.h"

namespace corvane {
namespace {

class UnixIpcStream final : public IpcStream {
public:
    explicit UnixIpcStream(UniqueFd fd) : m_fd(std::move(fd)) {}
    UnixIpcStream(UnixIpcStream const&) = delete;
    UnixIpcStream& operator=(UnixIpcStream const&) = delete;

    Result<void> write_all(std::span<std::uint8_t const> bytes) override {
        return sys::write_all(m_fd.get(), std::as_bytes(bytes), sys::Sink::Socket, "write");
    }
    Result<void> read_exact(std::span<std::uint8_t> out, std::chrono::steady_clock::time_point deadline) override {
        return corvane::read_exact(m_fd.get(), out, deadline);
    }
    bool peer_hung_up() override { return corvane::peer_hung_up(m_fd.get()); }

private:
    UniqueFd m_fd;
};

// The variables that name the base folder of discord_ipc_paths.
constexpr char const* place_variables[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};

struct StartEnvironment {
    std::optional<std::string> values[std::size(place_variables)];
};

// NOTE: read once, during static initialization, that is on the main thread before main and so
// before any other thread runs, instead of at each search. The search runs on the presence
// worker's thread, while the main thread may call setenv or unsetenv (GTK unsets
// DESKTOP_STARTUP_ID as it initializes, after the worker has started): getenv is not safe against
// either. glibc's unsetenv moves the later entries down in place, so a getenv under way can step
// over the one it looks for, and its setenv may free the array a getenv is reading.
StartEnvironment const& start_environment() {
    static StartEnvironment const taken = [] {
        StartEnvironment env;
        for (std::size_t i = 0; i < std::size(place_variables); ++i) {
            // NOLINTNEXTLINE(concurrency-mt-unsafe): runs before main, before any other thread.
            if (char const* value = std::getenv(place_variables[i])) env.values[i] = std::string(value);
        }
        return env;
    }();
    return taken;
}

[[maybe_unused]] StartEnvironment const& g_start_environment = start_environment();

}  // namespace

EnvLookup process_env() {
    return [](char const* name) -> std::optional<std::string> {
        for (std::size_t i = 0; i < std::size(place_variables); ++i) {
            if (std::strcmp(name, place_variables[i]) == 0) return start_environment().values[i];
        }
        return std::nullopt;
    };
}

std::vector<std::string> discord_ipc_paths(EnvLookup const& env) {
    std::string base = "/tmp";
    for (char const* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        auto value = env(name);
        if (value && !value->empty()) {
            base = std::move(*value);
            break;
        }
    }
    if (base.size() > 1 && base.back() == '/') base.pop_back();

    // The Flatpak and Snap builds of the client listen inside their own sub-folders.
    static constexpr char const* sub_folders[] = {"", "/app/com.discordapp.Discord", "/snap.discord"};
    std::vector<std::string> paths;
    paths.reserve(30);
    for (int index = 0; index <= 9; ++index) {
        for (char const* sub : sub_folders) {
            paths.push_back(base + sub + "/discord-ipc-" + static_cast<char>('0' + index));
        }
    }
    return paths;
}

std::unique_ptr<IpcStream> make_socket_stream(UniqueFd fd) { return std::make_unique<UnixIpcStream>(std::move(fd)); }

std::unique_ptr<IpcStream> connect_ipc_socket(std::string const& path, std::chrono::steady_clock::time_point deadline) {
    auto fd = connect_unix_socket(path, deadline);
    if (!fd) return nullptr;
    if (!peer_is_this_user(fd->get())) return nullptr;
    return make_socket_stream(std::move(fd.value()));
}

std::unique_ptr<IpcStream> connect_discord_ipc(std::vector<std::string> const& paths, std::chrono::milliseconds wait) {
    for (auto const& path : paths) {
        if (auto stream = connect_ipc_socket(path, std::chrono::steady_clock::now() + wait)) return stream;
    }
    return nullptr;
}

std::vector<std::optional<SocketStamp>> stamp_sockets(std::vector<std::string> const& paths) {
    std::vector<std::optional<SocketStamp>> stamps;
    stamps.reserve(paths.size());
    for (auto const& path : paths) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            stamps.emplace_back();
            continue;
        }
        // The change time tells a new file from an old one even when the inode number is reused.
        stamps.push_back(SocketStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec});
    }
    return stamps;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace corvane
