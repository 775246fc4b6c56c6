#pragma once
// A clock whose `now()` the test can hold: a caller then waits inside it until it is released. A
// store asks its clock while it holds its database, so a write held here holds the whole store, and
// every other call of that store waits behind it.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/Clock.h"

namespace fildor::testing {

class HoldingClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override {
        std::unique_lock lock(mutex_);
        if (held_) {
            ++inside_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            --inside_;
        }
        return now_ += std::chrono::seconds(1);
    }
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
        return Clock::system().sleepFor(duration, stop);
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Blocks until a caller waits inside now().
    void awaitInside() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return inside_ > 0; });
    }
    int inside() const {
        std::lock_guard lock(mutex_);
        return inside_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::chrono::system_clock::time_point now_{std::chrono::hours(24 * 20000)};
    mutable int inside_ = 0;
    bool held_ = false;
};

}  // namespace fildor::testing
