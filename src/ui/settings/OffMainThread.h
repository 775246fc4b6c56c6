#pragma once
// Runs blocking work (a network request) on a pool of the receiving widget's own and hands its
// result to the main thread, where it is applied only while that widget still exists.

#include <stop_token>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "core/RunPool.h"

namespace fildor {

// `work` runs on `pool` and must not touch widgets; `done(result)` runs later on the main thread,
// and not at all once `receiver` is destroyed. Both are copied. The receiver owns `pool` and stops
// the work before the pool goes, which waits for it: no work outlives what it reads.
template <class Work, class Done>
void runInBackground(RunPool& pool, QObject* receiver, Work work, Done done) {
    QPointer<QObject> guard(receiver);
    pool.submit([guard, work, done](std::stop_token) {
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
