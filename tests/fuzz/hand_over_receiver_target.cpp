// The running copy's receiver of hand-overs, over its real socket: the input arrives as one
// connection's bytes, the connection's end follows, and the receiver runs until it has finished
// with the connection. Nothing may crash or hang; the first hand-over that reaches the callback is
// the one that the connection's first frame carries, and the sender is answered exactly when that
// first frame arrived whole.
//
// Input: the bytes sent on the connection.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/os/single_instance.h"
#include "platform/os/win32_formats.h"
#include "shell/facilities/single_instance.h"

using namespace corvane;

namespace {

constexpr std::string_view identifier = "io.corvane.fuzz";

struct Receiver {
    std::string socket_path;
    std::unique_ptr<SingleInstance> instance;
    std::vector<HandOver> received;

    Receiver() {
        // A private runtime folder of its own, so that no running copy of the application is met.
        std::string pattern = "/tmp/corvane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) fuzz::fail("mkdtemp");
        ::setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
        SingleInstanceOptions options;
        options.identifier = std::string(identifier);
        options.argv = {"/usr/bin/corvane"};
        options.callback = [this](std::vector<std::string> const& args, std::string const& cwd) {
            received.push_back(HandOver{args, cwd});
        };
        auto started = start_single_instance(std::move(options));
        if (!started || !started->is_first()) fuzz::fail("the receiver did not start as the first copy");
        instance = std::move(started->first);
        socket_path = pattern + "/" + single_instance_names(identifier).window_class;
    }
};

Receiver& receiver() {
    static Receiver* r = new Receiver();  // kept to the end: the fuzzer never returns from main
    return *r;
}

int connect_to(std::string const& path) {
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fuzz::fail("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) fuzz::fail("connect");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Receiver& r = receiver();
    r.received.clear();
    int const fd = connect_to(r.socket_path);
    std::string_view unsent(reinterpret_cast<char const*>(data), size);
    std::string answer;
    bool ended = false;
    bool shut = false;
    // The receiver must be done with the connection within a bounded number of rounds; each round
    // waits at most 50 ms for it, and a receiver that is quick never makes one wait.
    for (int round = 0; round < 200 && !ended; ++round) {
        while (!unsent.empty()) {
            ssize_t const n = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
            if (n <= 0) break;  // full, or the receiver has closed its end
            unsent.remove_prefix(static_cast<std::size_t>(n));
        }
        if (unsent.empty() && !shut) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        r.instance->dispatch();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, round == 0 ? 0 : 50) <= 0) continue;
        char buffer[64];
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
            ended = true;
        }
    }
    ::close(fd);
    fuzz::check(ended, "the receiver finishes with every connection");

    HandOverMessage first;
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    bool const whole = parse_hand_over_frame(bytes, first) == FrameStatus::Complete;
    fuzz::check(whole == !answer.empty(), "the sender is answered exactly when its frame arrived whole");
    if (!whole) {
        fuzz::check(r.received.empty(), "a frame that never arrived whole reaches nobody");
        return 0;
    }
    auto const expected = decode_copydata_payload(first.dw_data, first.payload);
    if (!expected) {
        fuzz::check(r.received.empty(), "a hand-over of another form is answered and dropped");
        return 0;
    }
    fuzz::check(!r.received.empty() && r.received.front() == *expected,
                "the callback gets the hand-over that the first frame carries");
    return 0;
}
