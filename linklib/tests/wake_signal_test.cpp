// The signal a waiting request sleeps on: posts are never lost, whether they come before the
// wait, during it or between two waits, and a wait without a post ends at its deadline.
#include "wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kvs::WakeSignal;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WakeSignal, APostWithNobodyWaitingIsKeptForOneWaitAndClearForgetsIt) {
    WakeSignal s;
    s.Post();
    s.Post();  // two posts before a wait are one
    const auto start = Clock::now();
    EXPECT_TRUE(s.Wait(start + std::chrono::seconds(10)));
    EXPECT_FALSE(s.Wait(Clock::now() + milliseconds(20))) << "the post was taken";
    s.Post();
    s.Clear();
    EXPECT_FALSE(s.Wait(Clock::now() + milliseconds(20)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(WakeSignal, AWaitWithoutAPostEndsAtItsDeadlineAndNotBefore) {
    WakeSignal s;
    for (const int ms : {0, 1, 30}) {
        const auto until = Clock::now() + milliseconds(ms);
        EXPECT_FALSE(s.Wait(until)) << ms;
        EXPECT_GE(Clock::now(), until) << ms;
    }
}

TEST(WakeSignal, PostsFromAnotherThreadWakeTheSleeperEveryTime) {
    // Two threads hand a turn back and forth; a lost wake would hold one of them for its
    // whole 10 s wait.
    WakeSignal ping, pong;
    std::atomic<int> turns{0};
    constexpr int kTurns = 2000;
    const auto start = Clock::now();
    std::thread other([&] {
        for (int i = 0; i < kTurns; ++i) {
            while (!ping.Wait(Clock::now() + std::chrono::seconds(10))) {
            }
            turns.fetch_add(1);
            pong.Post();
        }
    });
    for (int i = 0; i < kTurns; ++i) {
        ping.Post();
        ASSERT_TRUE(pong.Wait(Clock::now() + std::chrono::seconds(10))) << "turn " << i;
    }
    other.join();
    EXPECT_EQ(turns.load(), kTurns);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
