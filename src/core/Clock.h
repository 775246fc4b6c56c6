#pragma once
// Time as the program sees it: wall-clock "now" and cancellable sleeps. Long-lived objects take a
// Clock so that tests can run timers and deadlines without waiting for real.

#include <chrono>
#include <stop_token>

namespace fildor {

class Clock {
public:
    virtual ~Clock() = default;

    virtual std::chrono::system_clock::time_point now() const = 0;

    // Sleeps for `duration` unless `stop` is requested first. True when the whole time passed.
    virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const = 0;

    // The real clock, shared by the whole process.
    static const Clock& system();
};

}  // namespace fildor
