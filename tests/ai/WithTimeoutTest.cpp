/*
 * Runs withTimeout through the ways a call can end: with a value, at its deadline, with the
 * operation's own error, or by the caller's stop. All but the last test use a FakeClock, so long
 * limits pass without real waiting. Where something must happen while withTimeout blocks the test
 * thread, a helper thread does it, and sawStop shows that the operation had ended before the call
 * returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai/WithTimeout.h"
#include "support/FakeClock.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

// Waits until stopped, as a cancellable request does.
int waitUntilStopped(std::stop_token stop, std::atomic<bool>& sawStop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    sawStop = true;
    throw AppError::cancelled();
}

TEST(WithTimeout, ValueBeforeDeadlineWinsAndTimerEnds) {
    testing::FakeClock clock;
    EXPECT_EQ(withTimeout(90.0, [](std::stop_token) { return 42; }, {}, clock), 42);
}

TEST(WithTimeout, DeadlineStopsTheOperationAndThrowsTimedOut) {
    testing::FakeClock clock;
    std::atomic<bool> sawStop = false;
    std::thread advance([&] {
        // The timer must be asleep before the clock moves, or its 90 s could be counted from the
        // advanced time. 89 s + 1 s then reaches the limit exactly.
        clock.waitForSleepers(1);
        clock.advance(89s);
        clock.advance(1s);
    });
    try {
        withTimeout(90.0, [&](std::stop_token stop) { return waitUntilStopped(stop, sawStop); }, {}, clock);
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.isTimedOut());
        EXPECT_EQ(error.code(), -1001);
        EXPECT_FALSE(error.description().empty());
    }
    advance.join();
    EXPECT_TRUE(sawStop) << "the call returned before the operation ended";
}

TEST(WithTimeout, OperationErrorBeforeDeadlinePassesUnchanged) {
    testing::FakeClock clock;
    try {
        // The body only throws, so without the written return type the lambda would return void.
        withTimeout(20.0, [](std::stop_token) -> int { throw AppError("test", 7, "eigener Fehler"); }, {}, clock);
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_EQ(error.domain(), "test");
        EXPECT_EQ(error.code(), 7);
    }
}

TEST(WithTimeout, CallerStopCancelsBoth) {
    testing::FakeClock clock;
    std::stop_source caller;
    std::atomic<bool> sawStop = false;
    std::thread stopper([&] {
        clock.waitForSleepers(1);
        caller.request_stop();
    });
    try {
        withTimeout(45.0, [&](std::stop_token stop) { return waitUntilStopped(stop, sawStop); }, caller.get_token(), clock);
        FAIL() << "no error";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    stopper.join();
    EXPECT_TRUE(sawStop);
}

TEST(WithTimeout, RealClockShortLimit) {
    std::atomic<bool> sawStop = false;
    // The operation polls every 1 ms, so it notices the stop soon after the 20 ms limit.
    EXPECT_THROW(withTimeout(0.02, [&](std::stop_token stop) { return waitUntilStopped(stop, sawStop); }), AppError);
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(withTimeout(5.0, [](std::stop_token) { return std::string("ok"); }), "ok");
}

}  // namespace
}  // namespace fildor
