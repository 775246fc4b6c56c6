#pragma once
// A thread pool whose jobs each carry their own stop source, through which their owner cancels them.
// Pipeline runs spend most of their time waiting (on text recognition, on the folder index, on a
// model for up to a minute and a half), so their pool may hold more threads than the machine has
// cores: a slow model call must not hold back the other documents. Threads are started only when
// a job finds none idle, up to the pool's size, and then kept: a pool that is never used, or used
// one job at a time, holds no more threads than that needs.
//
// A job may be caught in a call that never returns (a file system call on a share that stopped
// answering). Closed with a deadline, the pool waits for its running jobs only until then and
// leaves the threads still caught behind: they end on their own once their call returns, touching
// nothing but what the pool shares with them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace fildor {

class RunPool {
public:
    static constexpr std::size_t kDefaultThreads = 16;
    using Deadline = std::chrono::steady_clock::time_point;

    // One job's handle: cancel it, wait for it.
    class Run {
    public:
        // Requests the job's stop token; a job that has not started yet is dropped.
        void cancel() { stop_.request_stop(); }
        bool cancelled() const { return stop_.stop_requested(); }
        // Waits until the job has ended or was dropped.
        void wait();
        // The same, until `deadline` at the latest; true when it has ended or was dropped.
        bool waitUntil(Deadline deadline);
        bool finished();

    private:
        friend class RunPool;
        void finish();

        std::stop_source stop_;
        std::function<void(std::stop_token)> job_;
        std::mutex mutex_;
        std::condition_variable ended_;
        bool finished_ = false;
    };

    // At most `threads` threads (at least one).
    explicit RunPool(std::size_t threads = kDefaultThreads);
    // Closes the pool without a deadline (see close()) and waits for every thread not left behind.
    ~RunPool();

    RunPool(const RunPool&) = delete;
    RunPool& operator=(const RunPool&) = delete;

    // A job submitted after close() is dropped at once.
    std::shared_ptr<Run> submit(std::function<void(std::stop_token)> job);

    // Takes no more jobs, drops the queued ones and cancels the running ones.
    void cancel();
    // Cancels (see cancel()) and waits until the running jobs have ended, or until `deadline`.
    // Returns how many threads still run a job then (the pool's end waits for them, unless
    // leaveBehind() lets them go); a second call does nothing and returns 0.
    std::size_t close(Deadline deadline);
    std::size_t close() { return close(Deadline::max()); }
    // After close(): the threads still running a job are let go, never waited for (a call on a share
    // that stopped answering may never return). Only for jobs that hold nothing of their owner that
    // ends before them. Returns how many.
    std::size_t leaveBehind();

private:
    // What the pool's threads use: it lives as long as the last of them, also one left behind.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        // Told whenever a running job has ended.
        std::condition_variable jobEnded;
        std::deque<std::shared_ptr<Run>> queue;
        std::vector<std::shared_ptr<Run>> running;
        // Per thread, by its number: whether it runs a job.
        std::vector<bool> busy;
        bool closing = false;
        // Threads not running a job (a thread counts from its start on).
        std::size_t idle = 0;
    };
    static void loop(Shared& shared, std::size_t number);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::size_t limit_;
    bool closed_ = false;
    // Only the owner's thread touches these.
    std::vector<std::thread> threads_;
};

}  // namespace fildor
