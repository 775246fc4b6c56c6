#pragma once
// One thread that runs jobs one at a time in the order they were posted. Callers on other threads
// either post and go on, or wait for their job's result.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace fildor {

class SerialWorker {
public:
    SerialWorker() : thread_([this](std::stop_token stop) { loop(stop); }) {}
    ~SerialWorker() { shutdown(); }

    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `job`; false when the worker has been shut down (the job is dropped).
    bool post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }

    // Runs `job` on the worker and waits for its result. On the worker's own thread it runs at once,
    // since waiting there would never end.
    template <class Job>
    auto run(Job job) -> std::invoke_result_t<Job> {
        using Result = std::invoke_result_t<Job>;
        if (std::this_thread::get_id() == thread_.get_id()) return job();
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto result = task->get_future();
        if (!post([task] { (*task)(); })) throw std::runtime_error("serial worker stopped");
        return result.get();
    }

    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs the jobs already queued, then ends the thread. Later posts are dropped.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable() && !isCurrentThread()) thread_.join();
    }

private:
    void loop(std::stop_token) {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool closed_ = false;
    std::jthread thread_;
};

}  // namespace fildor
