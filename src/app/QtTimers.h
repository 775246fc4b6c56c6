#pragma once
// The main thread's timers on Qt's event loop (precise timers). Create and use on the main thread.

#include <map>

#include <QObject>
#include <QTimer>

#include "app/MainTimers.h"

namespace fildor {

class QtTimers final : public MainTimers {
public:
    QtTimers() = default;
    ~QtTimers() override;

    Id after(std::chrono::nanoseconds delay, std::function<void()> action) override;
    void cancel(Id id) override;
    std::chrono::nanoseconds now() const override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }

private:
    QObject owner_;
    std::map<Id, QTimer*> timers_;
    Id next_ = 1;
};

}  // namespace fildor
