#pragma once
// A Qt event loop for test programs without one: one QCoreApplication (or the existing application)
// and a bounded wait that keeps delivering events.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <functional>

namespace fildor::testing {

inline QCoreApplication& coreApplication() {
    static int argc = 1;
    static char name[] = "fildor-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

// Runs events until `done` holds or the limit passes; true when it held.
inline bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    coreApplication();
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace fildor::testing
