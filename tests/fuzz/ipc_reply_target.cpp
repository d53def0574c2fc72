// The presence worker against a Discord that answers with arbitrary bytes: the worker's own cycle
// loop runs over a real socket pair on a simulated clock, so every read and parse of a reply goes
// through the code that the application runs. Nothing may crash, hang or wait on the clock, every
// log line must be one printable line, and the worker must shut down when told to.
//
// Input: one byte whose low two bits pick what the worker is asked to show from cycle to cycle,
// then every byte that the first connection receives from "Discord" (handshake reply, then the
// replies to the commands); later connections get nothing and see the end of the stream at once.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/clock/clock.h"
#include "platform/ipc/ipc_transport.h"
#include "presence/presence_worker.h"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// Each connection is one end of a fresh socket pair; the other end has its bytes written and its
// sending side shut, so that every read finds data or the end of the stream and never waits.
class PairConnector final : public IpcConnector {
public:
    std::string_view first_bytes;
    std::vector<int> peers;  // the Discord ends, open until the input is done with
    int connections = 0;

    std::unique_ptr<IpcStream> connect() override {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::fail("socketpair");
        peers.push_back(fds[1]);
        if (connections++ == 0 && !first_bytes.empty()) {
            int const buffer = static_cast<int>(first_bytes.size()) + 4096;
            ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
            std::string_view rest = first_bytes;
            while (!rest.empty()) {
                ssize_t const n = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;  // what does not fit is left out
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
        ::shutdown(fds[1], SHUT_WR);
        return make_socket_stream(UniqueFd(fds[0]));
    }

    ~PairConnector() override {
        for (int fd : peers) ::close(fd);
    }
};

// Returns at once, as a notification that is already there would, and moves the clock on so that
// every cycle may send (past the resend time and the rate window).
class ImmediateWaiter final : public WakeWaiter {
public:
    ManualClock* clock = nullptr;
    void wait(std::unique_lock<std::mutex>&, std::condition_variable&, MonoDuration) override { clock->advance(31s); }
};

WantedActivity song(std::string title) {
    return WantedActivity{.start = 1'700'000'000'000,
                          .details = std::move(title),
                          .state_text = "Mira",
                          .large_text = "Corvane",
                          .large_image = "https://img.example/a.png",
                          .link = "https://corvane.test/",
                          .end = 1'700'000'200'000};
}

// No control character, C0, DEL or C1 (U+0080 to U+009F, which a terminal may also obey).
bool printable_line(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        unsigned char const u = static_cast<unsigned char>(line[i]);
        if (u < 0x20 || u == 0x7F) return false;
        if (u == 0xC2 && i + 1 < line.size() && (static_cast<unsigned char>(line[i + 1]) & 0xE0) == 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    unsigned const pattern = data[0] & 3;
    PairConnector connector;
    connector.first_bytes = std::string_view(reinterpret_cast<char const*>(data) + 1, size - 1);
    ManualClock clock{1'700'000'000'000, MonoTime{} + 1000h};
    ImmediateWaiter waiter;
    waiter.clock = &clock;
    PresenceShared shared;
    int lines = 0;

    PresenceWorkerEnv env;
    env.clock = &clock;
    env.connector = &connector;
    env.waiter = &waiter;
    env.log = [&lines](std::string_view line) {
        ++lines;
        fuzz::check(printable_line(line), "a log line is one line of printable text");
    };
    env.client_id = "1234567890123456789";

    {
        PresenceWorker worker(shared, env);
        // What is wanted at each cycle: always the same song, a new song each time, a song then
        // nothing, or nothing then songs.
        for (int cycle = 0; cycle < 6; ++cycle) {
            std::optional<WantedActivity> wanted;
            switch (pattern) {
                case 0: wanted = song("One"); break;
                case 1: wanted = song("Song " + std::to_string(cycle)); break;
                case 2: if (cycle % 2 == 0) wanted = song("One"); break;
                default: if (cycle > 0) wanted = song("Song " + std::to_string(cycle / 2)); break;
            }
            {
                std::lock_guard lock(shared.slot_mutex);
                shared.slot.wanted = std::move(wanted);
            }
            fuzz::check(worker.run_cycle() == PresenceWorker::Cycle::Continue, "the worker runs on until it is stopped");
        }
        {
            std::lock_guard lock(shared.slot_mutex);
            shared.slot.stop = true;
        }
        fuzz::check(worker.run_cycle() == PresenceWorker::Cycle::Stopped, "the worker stops when told to");
        fuzz::check(!worker.connected(), "the worker shuts its connection when it stops");
    }
    fuzz::check(lines > 0, "the worker reports what happened to its connection");
    return 0;
}
