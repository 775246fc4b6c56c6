#pragma once
// A thread pool whose jobs each carry their own stop source, through which their owner cancels them.
// Pipeline runs spend most of their time waiting (on text recognition, on the folder index, on a
// model for up to a minute and a half), so their pool may hold more threads than the machine has
// cores: a slow model call must not hold back the other documents. Threads are started only when
// a job finds none idle, up to the pool's size, and then kept: a pool that is never used, or used
// one job at a time, holds no more threads than that needs.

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

    // One job's handle: cancel it, wait for it.
    class Run {
    public:
        // Requests the job's stop token; a job that has not started yet is dropped.
        void cancel() { stop_.request_stop(); }
        bool cancelled() const { return stop_.stop_requested(); }
        // Waits until the job has ended or was dropped.
        void wait();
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
    // Cancels every queued and running job and waits for the running ones to end.
    ~RunPool();

    RunPool(const RunPool&) = delete;
    RunPool& operator=(const RunPool&) = delete;

    std::shared_ptr<Run> submit(std::function<void(std::stop_token)> job);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Run>> queue_;
    std::vector<std::shared_ptr<Run>> running_;
    bool closing_ = false;
    std::size_t limit_;
    // Threads not running a job (a thread counts from its start on).
    std::size_t idle_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace fildor
