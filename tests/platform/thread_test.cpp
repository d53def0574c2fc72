#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvane {
namespace {

// Deep enough to run through any stack; the volatile frame keeps the compiler from folding it.
int descend(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return depth <= 0 ? frame[0] : descend(depth - 1) + frame[0];
}

TEST(RunOnThread, RunsTheBodyOnAThreadOfItsOwnAndWaits) {
    std::thread::id ran_on;
    ASSERT_TRUE(run_on_thread("worker", 8 * 1024 * 1024, [&] { ran_on = std::this_thread::get_id(); }));
    EXPECT_NE(ran_on, std::thread::id{});
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(RunOnThread, AStackThatCannotBeHadIsAnError) {
    auto r = run_on_thread("huge", static_cast<std::size_t>(-1) / 2, [] {});
    EXPECT_FALSE(r);
}

TEST(StackOverflowGuardDeathTest, AnOverflowingThreadIsReportedByName) {
    EXPECT_DEATH(
        {
            install_stack_overflow_guard("main");
            (void)run_on_thread("deep", 256 * 1024, [] { (void)descend(1 << 20); });
        },
        "thread 'deep' has overflowed its stack\nfatal runtime error: stack overflow");
}

TEST(StackOverflowGuardDeathTest, OtherFaultsKeepTheirOwnSignal) {
    EXPECT_EXIT(
        {
            install_stack_overflow_guard("main");
            int* volatile nowhere = nullptr;  // volatile: the compiler cannot see it is null
            *nowhere = 1;
        },
        testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace corvane
