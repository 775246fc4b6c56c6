#pragma once
// The application state's worker threads and its way back to the main thread. Work runs on a pool
// with stop tokens; its result is handed to the main thread as a queued call on the state object,
// which Qt drops once that object is gone.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "core/RunPool.h"

namespace fildor {

class Background {
public:
    // `context` lives on the main thread and outlives this object.
    Background(QObject& context, std::size_t intakeThreads, std::size_t workerThreads)
        : context_(context),
          intake_(intakeThreads),
          workers_(workerThreads),
          writes_(1),
          moves_(kMoveThreads),
          reads_(1),
          looks_(kLookThreads) {}

    // Runs `action` on the main thread later; callable from any thread.
    void post(std::function<void()> action) {
        QMetaObject::invokeMethod(&context_, std::move(action), Qt::QueuedConnection);
    }

    // One document's intake job (thumbnail, then the pipeline run).
    std::shared_ptr<RunPool::Run> intake(std::function<void(std::stop_token)> job) {
        return intake_.submit(std::move(job));
    }

    // Work off the main thread whose result nobody waits for (database writes, the folder index).
    std::shared_ptr<RunPool::Run> detach(std::function<void(std::stop_token)> job) {
        return workers_.submit(std::move(job));
    }

    // Database writes and indexing, one at a time in the order given, so that a later write (the
    // index entry following an undone file) never overtakes an earlier one.
    std::shared_ptr<RunPool::Run> write(std::function<void(std::stop_token)> job) {
        return writes_.submit(std::move(job));
    }

    // `work` on a worker, then `then(result)` on the main thread. A job cancelled before it
    // started never reports.
    template <class Result>
    std::shared_ptr<RunPool::Run> run(std::function<Result(std::stop_token)> work, std::function<void(Result)> then) {
        return runOn(workers_, std::move(work), std::move(then));
    }
    // The same for a move of the person's file (filing, undo) on threads of their own: a move never
    // waits behind searches or answers, and the end, which waits for moves, waits for nothing else.
    template <class Result>
    std::shared_ptr<RunPool::Run> move(std::function<Result(std::stop_token)> work, std::function<void(Result)> then) {
        return runOn(moves_, std::move(work), std::move(then));
    }

    // The same for the review cards' reads of the store (earlier names), one at a time on a thread
    // of their own: typing while the store still checks its file holds up one read, never the
    // workers, and a read overtaken by a newer name is dropped before it begins.
    template <class Result>
    std::shared_ptr<RunPool::Run> read(std::function<Result(std::stop_token)> work, std::function<void(Result)> then) {
        return runOn(reads_, std::move(work), std::move(then));
    }

    // The same for the scan folder's looks at its files (and its listing when watching starts) on
    // threads of their own: a share that stops answering holds up these threads, nothing else.
    template <class Result>
    std::shared_ptr<RunPool::Run> look(std::function<Result(std::stop_token)> work, std::function<void(Result)> then) {
        return runOn(looks_, std::move(work), std::move(then));
    }

private:
    static constexpr std::size_t kMoveThreads = 2;
    static constexpr std::size_t kLookThreads = 2;

    template <class Result>
    std::shared_ptr<RunPool::Run> runOn(RunPool& pool, std::function<Result(std::stop_token)> work,
                                        std::function<void(Result)> then) {
        return pool.submit([this, work = std::move(work), then = std::move(then)](std::stop_token stop) {
            auto result = std::make_shared<Result>(work(stop));
            post([then, result] { then(std::move(*result)); });
        });
    }

    QObject& context_;
    RunPool intake_;
    RunPool workers_;
    RunPool writes_;
    RunPool moves_;
    RunPool reads_;
    RunPool looks_;
};

}  // namespace fildor
