#include "core/RunPool.h"

#include <algorithm>

namespace fildor {

void RunPool::Run::wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return finished_; });
}

bool RunPool::Run::waitUntil(Deadline deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [&] { return finished_; });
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
    close();
    // Threads still busy at the deadline of an earlier close.
    for (auto& thread : threads_) thread.join();
}

void RunPool::cancel() {
    Shared& shared = *shared_;
    std::deque<std::shared_ptr<Run>> dropped;
    {
        std::lock_guard lock(shared.mutex);
        shared.closing = true;
        dropped.swap(shared.queue);
        for (auto& run : shared.running) run->cancel();
    }
    shared.wake.notify_all();
    for (auto& run : dropped) {
        run->cancel();
        run->finish();
    }
}

std::size_t RunPool::close(Deadline deadline) {
    if (closed_) return 0;
    closed_ = true;
    cancel();
    Shared& shared = *shared_;
    std::vector<bool> busy;
    {
        std::unique_lock lock(shared.mutex);
        const auto allEnded = [&] { return shared.running.empty(); };
        // Deadline::max() overflows a wait for a time point on some clocks: wait without one.
        if (deadline == Deadline::max()) {
            shared.jobEnded.wait(lock, allEnded);
        } else {
            shared.jobEnded.wait_until(lock, deadline, allEnded);
        }
        busy = shared.busy;
    }
    // A thread not busy now finds the queue empty and the pool closing: it ends at once. One still
    // busy keeps `shared` alive through its own reference and ends after its job: it is waited for
    // when the pool goes, unless leaveBehind() lets it go first.
    std::vector<std::thread> stillBusy;
    for (std::size_t number = 0; number < threads_.size(); ++number) {
        if (busy[number]) {
            stillBusy.push_back(std::move(threads_[number]));
        } else {
            threads_[number].join();
        }
    }
    threads_ = std::move(stillBusy);
    return threads_.size();
}

std::size_t RunPool::leaveBehind() {
    const std::size_t leftBehind = threads_.size();
    for (auto& thread : threads_) thread.detach();
    threads_.clear();
    return leftBehind;
}

std::shared_ptr<RunPool::Run> RunPool::submit(std::function<void(std::stop_token)> job) {
    auto run = std::make_shared<Run>();
    run->job_ = std::move(job);
    Shared& shared = *shared_;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.closing) {
            run->cancel();
            run->finish();
            return run;
        }
        shared.queue.push_back(run);
        // The waiting jobs outnumber the idle threads: one more, while the limit allows.
        if (shared.queue.size() > shared.idle && threads_.size() < limit_) {
            const std::size_t number = threads_.size();
            shared.busy.push_back(false);
            threads_.emplace_back([owned = shared_, number] { loop(*owned, number); });
            ++shared.idle;
        }
    }
    shared.wake.notify_one();
    return run;
}

void RunPool::loop(Shared& shared, std::size_t number) {
    for (;;) {
        std::shared_ptr<Run> run;
        {
            std::unique_lock lock(shared.mutex);
            shared.wake.wait(lock, [&] { return shared.closing || !shared.queue.empty(); });
            if (shared.queue.empty()) return;
            --shared.idle;
            run = std::move(shared.queue.front());
            shared.queue.pop_front();
            shared.running.push_back(run);
            shared.busy[number] = true;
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
            std::lock_guard lock(shared.mutex);
            shared.running.erase(std::find(shared.running.begin(), shared.running.end(), run));
            shared.busy[number] = false;
            // Free again before its job counts as ended, so a job submitted upon that finds it.
            ++shared.idle;
        }
        shared.jobEnded.notify_all();
        run->finish();
    }
}

}  // namespace fildor
