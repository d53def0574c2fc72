#include "platform/clock/clock.h"
#include "platform/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock(1000);
    auto const t0 = clock.monotonic();
    EXPECT_EQ(clock.wall_ms(), 1000);
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(clock.wall_ms(), 2500);
    EXPECT_EQ(clock.monotonic() - t0, std::chrono::milliseconds(1500));
    clock.set_wall_ms(5);
    EXPECT_EQ(clock.wall_ms(), 5);
}

TEST(SystemClock, WallClockIsMillisecondsSince1970) {
    auto const ms = system_clock().wall_ms();
    EXPECT_GT(ms, 1'700'000'000'000);  // after November 2023
    EXPECT_LT(ms, 4'102'444'800'000);  // before 2100
    auto const a = system_clock().monotonic();
    EXPECT_LE(a, system_clock().monotonic());
}

// Lines written from many threads at once arrive whole, each on its own line.
TEST(LogLine, LinesOfTwoThreadsNeverInterleave) {
    std::fflush(stderr);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    int const saved = ::dup(STDERR_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    ::close(pipe_fds[1]);

    std::string collected;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) collected.append(buf, static_cast<std::size_t>(n));
    });
    constexpr int threads = 4, lines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            std::string const body(300, static_cast<char>('a' + t));
            for (int i = 0; i < lines; ++i) log_line("[test] " + body);
        });
    }
    for (auto& w : writers) w.join();
    log_line("[test] ends with a newline already\n");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    reader.join();
    ::close(pipe_fds[0]);

    std::istringstream in(collected);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        if (count == threads * lines + 1) {
            EXPECT_EQ(line, "[test] ends with a newline already");
            continue;
        }
        ASSERT_EQ(line.size(), 307u) << line.substr(0, 40);
        EXPECT_EQ(std::set<char>(line.begin() + 7, line.end()).size(), 1u);
    }
    EXPECT_EQ(count, threads * lines + 1);
}

}  // namespace
}  // namespace corvane
