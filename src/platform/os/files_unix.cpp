#include "platform/os/files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/os/sys_unix.h"
#include "platform/os/unique_fd.h"

namespace corvane {

Result<std::string> read_file(std::string const& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO (or a device) for reading would otherwise wait for a writer that
    // may never come. Only a regular file is read, and for one the flag changes nothing.
    UniqueFd fd(sys::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
    if (!fd) return sys::errno_error("couldn't open " + path, errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return sys::errno_error("couldn't read " + path, errno);
    if (!S_ISREG(st.st_mode)) return Error{"couldn't read " + path + ": not a regular file"};
    auto const too_large = [&] {
        return Error{"couldn't read " + path + ": larger than " + std::to_string(max_bytes) + " bytes"};
    };
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t const n = sys::retry_eintr([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (n < 0) return sys::errno_error("couldn't read " + path, errno);
        if (n == 0) return bytes;
        // The size can grow after fstat; the cap holds for what is actually read.
        if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return too_large();
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

Result<std::optional<std::string>> read_file_if_exists(std::string const& path, std::size_t max_bytes) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
    auto bytes = read_file(path, max_bytes);
    if (!bytes) return bytes.error();
    return std::optional<std::string>(std::move(*bytes));
}

Result<void> make_dirs(std::string const& dir, unsigned mode) {
    if (dir.empty()) return Error{"couldn't create a folder: empty path"};
    // Walk from the top so every missing parent is made in turn.
    for (std::size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string const part = dir.substr(0, at);
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST) continue;
        return sys::errno_error("couldn't create " + part, errno);
    }
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) return sys::errno_error("couldn't create " + dir, errno);
    if (!S_ISDIR(st.st_mode)) return Error{"couldn't create " + dir + ": not a folder"};
    return success();
}

namespace {

// The path to replace: the target of a symbolic link (so that a link into a dotfile repository
// stays a link), else `path` itself.
std::string replacement_target(std::string const& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    return resolved ? std::string(resolved.get()) : path;
}

Result<void> write_all(int fd, std::string_view bytes, std::string const& what) {
    while (!bytes.empty()) {
        ssize_t const n = sys::retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return sys::errno_error("couldn't write " + what, errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return success();
}

}  // namespace

Result<void> write_file_atomic(std::string const& path, std::string_view bytes, unsigned mode) {
    std::string const target = replacement_target(path);
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
    std::string const temp = target + ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());  // a leftover of an earlier process with the same id
    UniqueFd fd(sys::retry_eintr([&] {
        return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    }));
    if (!fd) return sys::errno_error("couldn't write " + target, errno);
    ::fchmod(fd.get(), static_cast<mode_t>(mode));  // the umask must not narrow an existing file's mode
    auto written = write_all(fd.get(), bytes, target);
    if (written && ::fsync(fd.get()) != 0) written = sys::errno_error("couldn't write " + target, errno);
    fd.reset();
    if (written && ::rename(temp.c_str(), target.c_str()) != 0)
        written = sys::errno_error("couldn't replace " + target, errno);
    if (!written) ::unlink(temp.c_str());
    return written;
}

}  // namespace corvane
