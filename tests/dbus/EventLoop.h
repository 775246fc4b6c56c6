#pragma once
// The Qt event loop for the D-Bus tests: one application object per program, and a loop that
// runs until a condition holds or the time is up.

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace fildor::testing {

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "fildor_dbus_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    application();
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the loop for a while, for checks that something does not happen.
inline void spinFor(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

}  // namespace fildor::testing
