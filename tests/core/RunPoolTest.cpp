#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "core/RunPool.h"

namespace fildor {
namespace {

// A job that waits until its stop token is requested.
struct WaitingJob {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool started = false;
    bool stopped = false;

    void operator()(std::stop_token stop) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, stop, [] { return false; });
        stopped = true;
    }
    void waitUntilStarted() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
};

TEST(RunPool, CancelledQueuedJobsAreDroppedAndClosingStopsRunningOnes) {
    WaitingJob waiting, last;
    std::atomic<int> ranAfter{0};
    std::shared_ptr<RunPool::Run> first, dropped, second;
    {
        RunPool pool(1);
        first = pool.submit([&](std::stop_token stop) { waiting(stop); });
        waiting.waitUntilStarted();
        dropped = pool.submit([&](std::stop_token) { ++ranAfter; });
        second = pool.submit([&](std::stop_token) { ++ranAfter; });
        dropped->cancel();
        first->cancel();
        first->wait();
        second->wait();
        EXPECT_TRUE(dropped->finished());
        EXPECT_EQ(ranAfter, 1);

        auto running = pool.submit([&](std::stop_token stop) { last(stop); });
        last.waitUntilStarted();
        // Leaving the scope closes the pool: the running job is told to stop and awaited.
    }
    EXPECT_TRUE(waiting.stopped);
    EXPECT_TRUE(last.stopped);
}

TEST(RunPool, JobsRunSideBySide) {
    RunPool pool(4);
    WaitingJob a, b;
    auto runA = pool.submit([&](std::stop_token stop) { a(stop); });
    auto runB = pool.submit([&](std::stop_token stop) { b(stop); });
    a.waitUntilStarted();
    b.waitUntilStarted();
    runA->cancel();
    runB->cancel();
    runA->wait();
    runB->wait();
    EXPECT_TRUE(a.stopped && b.stopped);
}

}  // namespace
}  // namespace fildor
