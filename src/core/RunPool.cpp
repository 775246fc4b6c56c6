#include "core/RunPool.h"

#include <algorithm>

namespace fildor {

void RunPool::Run::wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return finished_; });
}

bool RunPool::Run::finished() {
    std::lock_guard lock(mutex_);
    return finished_;
}

void RunPool::Run::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        job_ = nullptr;
    }
    ended_.notify_all();
}

RunPool::RunPool(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

RunPool::~RunPool() {
    std::deque<std::shared_ptr<Run>> dropped;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        dropped.swap(queue_);
        for (auto& run : running_) run->cancel();
    }
    wake_.notify_all();
    for (auto& run : dropped) {
        run->cancel();
        run->finish();
    }
    for (auto& thread : threads_) thread.join();
}

std::shared_ptr<RunPool::Run> RunPool::submit(std::function<void(std::stop_token)> job) {
    auto run = std::make_shared<Run>();
    run->job_ = std::move(job);
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            run->cancel();
            run->finish();
            return run;
        }
        queue_.push_back(run);
    }
    wake_.notify_one();
    return run;
}

void RunPool::loop() {
    for (;;) {
        std::shared_ptr<Run> run;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            run = std::move(queue_.front());
            queue_.pop_front();
            running_.push_back(run);
        }
        // A job cancelled before it started is dropped: its owner no longer wants its reports.
        if (!run->cancelled()) {
            try {
                run->job_(run->stop_.get_token());
            } catch (...) {
                // A job reports through its own channel; nothing escapes into the pool.
            }
        }
        {
            std::lock_guard lock(mutex_);
            running_.erase(std::find(running_.begin(), running_.end(), run));
        }
        run->finish();
    }
}

}  // namespace fildor
