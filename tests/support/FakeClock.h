#pragma once
// A clock that only moves when the test advances it; sleepers wake when their time is reached.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/Clock.h"

namespace fildor::testing {

class FakeClock final : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{})
        : now_(start) {}

    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
        std::unique_lock lock(mutex_);
        const auto wakeAt = now_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
        ++sleepers_;
        changed_.notify_all();
        const bool reached = changed_.wait(lock, stop, [&] { return now_ >= wakeAt; });
        --sleepers_;
        return reached;
    }

    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
        changed_.notify_all();
    }

    // Blocks until at least `count` threads sleep on this clock, so that advancing reaches them.
    void waitForSleepers(int count) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return sleepers_ >= count; });
    }
    // The same, giving up after `limit` of real time: false when nobody went to sleep.
    bool waitForSleepersFor(int count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return sleepers_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::chrono::system_clock::time_point now_;
    mutable int sleepers_ = 0;
};

}  // namespace fildor::testing
