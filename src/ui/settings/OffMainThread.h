#pragma once
// Runs blocking work (a network request) on Qt's shared thread pool and hands its result to the
// main thread, where it is applied only while the receiving widget still exists.

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

namespace fildor {

// `work` runs on a pool thread and must not touch widgets; `done(result)` runs later on the main
// thread, and not at all once `receiver` is destroyed. Both are copied.
template <class Work, class Done>
void runInBackground(QObject* receiver, Work work, Done done) {
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work, done]() {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, result]() {
                if (guard) done(result);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace fildor
