#include "core/Clock.h"

#include <condition_variable>
#include <mutex>

namespace fildor {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }

    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        std::unique_lock lock(mutex);
        // Only a stop request ends the wait early; spurious wake-ups are absorbed by the predicate.
        wakeUp.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

const Clock& Clock::system() {
    static const SystemClock clock;
    return clock;
}

}  // namespace fildor
