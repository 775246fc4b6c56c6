/*
 * Runs one-shot actions on Qt's event loop; `timers_` holds the pending ones, and an id leaves it
 * on firing or cancelling.
 */
#include "app/QtTimers.h"

#include <algorithm>

namespace fildor {

QtTimers::~QtTimers() {
    for (auto& [id, timer] : timers_) timer->stop();
}

MainTimers::Id QtTimers::after(std::chrono::nanoseconds delay, std::function<void()> action) {
    const Id id = next_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounded up so that no fraction is lost: 1.2 ms waits 2 ms, a negative delay 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds(0)));
    timer->setInterval(ms);
    QObject::connect(timer, &QTimer::timeout, &owner_, [this, id, timer, action = std::move(action)] {
        // Erased before the action runs, so cancelling this id from within it does nothing.
        timers_.erase(id);
        timer->deleteLater();
        action();
    });
    timers_[id] = timer;
    timer->start();
    return id;
}

void QtTimers::cancel(Id id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second->stop();
    found->second->deleteLater();
    timers_.erase(found);
}

}  // namespace fildor
