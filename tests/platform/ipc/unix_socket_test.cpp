#include "platform/ipc/unix_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ipc/socket_peer.h"
#include "platform/os/sys_unix.h"

namespace corvane {
namespace {

TEST(UnixSocket, RefusesPathsThatDoNotFitOrHoldNul) {
    std::string const too_long = "/tmp/" + std::string(110, 'x');
    EXPECT_FALSE(connect_unix_socket(too_long).ok());
    EXPECT_FALSE(connect_unix_socket(std::string_view("/tmp/a\0b", 8)).ok());
    EXPECT_FALSE(connect_unix_socket("").ok());
    EXPECT_FALSE(connect_unix_socket("/nonexistent-dir/discord-ipc-0").ok());
}

TEST(UnixSocket, ReadExactFailsAtTheDeadlineAndAtTheEnd) {
    auto pair = test::make_socket_pair();
    std::array<std::uint8_t, 4> out{};
    test::peer_write(pair.peer.get(), "ab");
    auto const soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_FALSE(read_exact(pair.ours.get(), out, soon).ok());

    test::peer_write(pair.peer.get(), "cdef");
    EXPECT_TRUE(
        read_exact(pair.ours.get(), std::span(out).first(4), std::chrono::steady_clock::time_point::max()).ok());
    EXPECT_EQ(std::string(out.begin(), out.end()), "cdef");  // "ab" went into the failed read

    test::peer_shutdown_write(pair.peer.get());
    EXPECT_FALSE(read_exact(pair.ours.get(), out, std::chrono::steady_clock::time_point::max()).ok());
}

TEST(UnixSocket, TellsAHangUpWithoutReading) {
    auto pair = test::make_socket_pair();
    EXPECT_FALSE(peer_hung_up(pair.ours.get()));
    test::peer_write(pair.peer.get(), "waiting");
    EXPECT_FALSE(peer_hung_up(pair.ours.get())) << "unread bytes are no hang-up";
    pair.peer.reset();
    EXPECT_TRUE(peer_hung_up(pair.ours.get()));
    EXPECT_EQ(test::peer_read_available(pair.ours.get()), "waiting") << "the check read the stream";

    auto half = test::make_socket_pair();
    test::peer_shutdown_write(half.peer.get());
    EXPECT_TRUE(peer_hung_up(half.ours.get())) << "the end of the peer's stream";
}

TEST(UnixSocket, WriteToAVanishedPeerFailsWithoutSignal) {
    auto pair = test::make_socket_pair();
    pair.peer.reset();
    std::array<std::uint8_t, 3> bytes{1, 2, 3};
    EXPECT_FALSE(sys::write_all(pair.ours.get(), std::as_bytes(std::span(bytes)), sys::Sink::Socket, "write").ok());
}

}  // namespace
}  // namespace corvane
