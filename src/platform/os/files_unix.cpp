#include "platform/os/files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

// The path to replace. A symbolic link is followed, so that a link into a dotfile repository stays
// a link, but only to a regular file or to nothing yet (the file is then made where the link
// points). Anything else at the end of the links (a FIFO, a device, a socket, a folder) is never
// replaced: renaming over it would put the file in place of the device, or of whatever the link
// was meant to reach.
Result<std::string> replacement_target(std::string const& path) {
    constexpr int max_links = 40;  // as the kernel's own limit for one lookup
    std::string at = path;
    for (int links = 0; links <= max_links; ++links) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;  // nothing there yet; a missing folder fails later
            return sys::errno_error("couldn't write " + path, errno);
        }
        if (S_ISREG(st.st_mode)) return at;
        if (!S_ISLNK(st.st_mode)) {
            return Error{"couldn't write " + path + ": " + (at == path ? std::string() : at + " ") +
                         "is not a regular file"};
        }
        std::string target(PATH_MAX, '\0');
        ssize_t const n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) return sys::errno_error("couldn't write " + path, errno);
        if (static_cast<std::size_t>(n) >= target.size()) return Error{"couldn't write " + path + ": link too long"};
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return Error{"couldn't write " + path + ": empty link"};
        if (target.front() != '/') {
            std::size_t const slash = at.rfind('/');
            if (slash != std::string::npos) target.insert(0, at, 0, slash + 1);
        }
        at = std::move(target);
    }
    return sys::errno_error("couldn't write " + path, ELOOP);
}

}  // namespace

Result<void> write_file_atomic(std::string const& path, std::string_view bytes, unsigned mode) {
    auto resolved = replacement_target(path);
    if (!resolved) return resolved.error();
    std::string const& target = *resolved;
    // An existing file keeps the user's choice of mode, unless that choice shuts the user out
    // (mode 000, say): the new file must be one that the next start can read and write again.
    struct stat existing{};
    if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && (existing.st_mode & 0600) == 0600)
        mode = existing.st_mode & 0777;
    std::string const temp = target + ".tmp-" + std::to_string(::getpid());
    ::unlink(temp.c_str());  // a leftover of an earlier process with the same id
    UniqueFd fd(sys::retry_eintr([&] {
        return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
    }));
    if (!fd) return sys::errno_error("couldn't write " + target, errno);
    ::fchmod(fd.get(), static_cast<mode_t>(mode));  // the umask must not narrow an existing file's mode
    auto written = sys::write_all(fd.get(), std::as_bytes(std::span(bytes)), sys::Sink::File,
                                  "couldn't write " + target);
    if (written && ::fsync(fd.get()) != 0) written = sys::errno_error("couldn't write " + target, errno);
    fd.reset();
    if (written && ::rename(temp.c_str(), target.c_str()) != 0)
        written = sys::errno_error("couldn't replace " + target, errno);
    if (!written) ::unlink(temp.c_str());
    return written;
}

}  // namespace corvane
