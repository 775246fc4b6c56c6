#include <atomic>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <string>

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

}  // namespace
}  // namespace fildor
