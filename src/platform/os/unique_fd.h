#pragma once
// UniqueFd: the one owner of a file descriptor, closed when the owner goes away.

namespace corvane {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int const fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held so far (EINTR from close is not retried: the descriptor is gone).
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

}  // namespace corvane
