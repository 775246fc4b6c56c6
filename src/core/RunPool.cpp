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

RunPool::RunPool(std::size_t threads) : limit_(std::max<std::size_t>(threads, 1)) {}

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
        // The waiting jobs outnumber the idle threads: one more, while the limit allows.
        if (queue_.size() > idle_ && threads_.size() < limit_) {
            threads_.emplace_back([this] { loop(); });
            ++idle_;
        }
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
            --idle_;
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
            // Free again before its job counts as ended, so a job submitted upon that finds it.
            ++idle_;
        }
        run->finish();
    }
}

}  // namespace fildor
