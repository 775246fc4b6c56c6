#pragma once
// Timers on the main thread: the settle polls of the scan folder, the undo window, the delay before
// a filed item leaves the inbox and the search delay. The program uses Qt's timers; tests drive a
// manual one, so no test waits for real time.

#include <chrono>
#include <cstdint>
#include <functional>

namespace fildor {

class MainTimers {
public:
    using Id = std::uint64_t;

    virtual ~MainTimers() = default;

    // Calls `action` once on the main thread after `delay`, unless cancelled first. Never 0.
    virtual Id after(std::chrono::nanoseconds delay, std::function<void()> action) = 0;
    // Stops a timer that has not fired; an unknown or fired id is ignored.
    virtual void cancel(Id id) = 0;
    // The time these timers go by, from some fixed start (a steady clock).
    virtual std::chrono::nanoseconds now() const = 0;
};

}  // namespace fildor
