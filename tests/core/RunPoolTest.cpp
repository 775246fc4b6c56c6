#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <thread>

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

// The threads of this process, as the kernel counts them.
int processThreads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// A pool holds threads only for the jobs it is given, never more than its size: an unused pool
// none, jobs one after the other one, forty waiting jobs on a pool of four exactly four.
TEST(RunPool, HoldsNoMoreThreadsThanItsJobsNeedUpToItsSize) {
    const int before = processThreads();
    RunPool pool(4);
    EXPECT_EQ(processThreads() - before, 0) << "an unused pool";

    for (int i = 0; i < 5; ++i) pool.submit([](std::stop_token) {})->wait();
    EXPECT_EQ(processThreads() - before, 1) << "one job at a time";

    std::list<WaitingJob> jobs(40);
    std::vector<std::shared_ptr<RunPool::Run>> runs;
    for (WaitingJob& job : jobs) runs.push_back(pool.submit([&job](std::stop_token stop) { job(stop); }));
    auto it = jobs.begin();
    for (int i = 0; i < 4; ++i, ++it) it->waitUntilStarted();
    EXPECT_EQ(processThreads() - before, 4) << "forty jobs at once";
    for (auto& run : runs) run->cancel();
    for (auto& run : runs) run->wait();
}


// A call that returns only when the test lets it (a file system call on a share that stopped
// answering): it ignores its job's stop token.
struct HangingCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool caught = false;
    bool answered = false;

    void operator()() {
        std::unique_lock lock(mutex);
        caught = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answered; });
    }
    void waitUntilCaught() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return caught; });
    }
    void answer() {
        const std::lock_guard lock(mutex);
        answered = true;
        changed.notify_all();
    }
};

// Waits for `condition` (a limit for a hang, not for speed).
template <class Condition>
bool eventually(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Closed with a deadline, a pool waits for its jobs only until then: a job that ends when told
// ends, the queued one is dropped, and the thread caught in a call that does not return is left
// behind. That thread ends on its own once its call returns, long after the pool is gone (a
// sanitizer build sees it touch nothing freed).
TEST(RunPool, ACloseWithADeadlineLeavesBehindAThreadCaughtInACallThatDoesNotReturn) {
    const int before = processThreads();
    auto call = std::make_shared<HangingCall>();
    WaitingJob told;
    std::atomic<int> ranAfter{0};
    std::shared_ptr<RunPool::Run> caught, queued;
    {
        RunPool pool(2);
        auto endsWhenTold = pool.submit([&](std::stop_token stop) { told(stop); });
        caught = pool.submit([call](std::stop_token) { (*call)(); });
        queued = pool.submit([&](std::stop_token) { ++ranAfter; });
        told.waitUntilStarted();
        call->waitUntilCaught();

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        EXPECT_EQ(pool.close(deadline), 1u);
        EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "it waited for the caught job until the deadline";
        EXPECT_TRUE(endsWhenTold->finished());
        EXPECT_TRUE(told.stopped);
        EXPECT_TRUE(queued->finished());
        EXPECT_FALSE(caught->finished());
        EXPECT_TRUE(caught->cancelled()) << "told to stop before it was left behind";
        EXPECT_TRUE(pool.submit([&](std::stop_token) { ++ranAfter; })->finished()) << "a closed pool takes no job";
        EXPECT_EQ(processThreads() - before, 1) << "the thread that ended was joined";
        EXPECT_EQ(pool.leaveBehind(), 1u);
        // Going out of scope: the destructor does not wait for the thread left behind.
    }
    EXPECT_EQ(ranAfter, 0);
    EXPECT_FALSE(caught->finished());

    call->answer();
    caught->wait();
    EXPECT_TRUE(eventually([&] { return processThreads() == before; })) << "the thread left behind did not end";
}

// Not let go, a thread still busy at the deadline is waited for when the pool goes: its job may
// use what its owner takes down right after.
TEST(RunPool, AThreadStillBusyAtTheDeadlineIsWaitedForAtTheEndUnlessLeftBehind) {
    auto call = std::make_shared<HangingCall>();
    std::shared_ptr<RunPool::Run> caught;
    std::thread answerLater;
    {
        RunPool pool(1);
        caught = pool.submit([call](std::stop_token) { (*call)(); });
        call->waitUntilCaught();
        EXPECT_EQ(pool.close(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)), 1u);
        // Late enough that a pool that did not wait would be gone before the answer.
        answerLater = std::thread([call] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            call->answer();
        });
    }
    EXPECT_TRUE(caught->finished()) << "the pool ended before the job it ran";
    answerLater.join();
}

}  // namespace
}  // namespace fildor
