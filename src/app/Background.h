#pragma once
// The application state's worker threads and its way back to the main thread. Work runs on a pool
// with stop tokens; its result is handed to the main thread as a queued call on the state object,
// which Qt drops once that object is gone.
//
// The jobs that may touch a file on a share (the intake reading a document, the scan folder's looks
// and listing, the reading of files added by hand, the moves of the person's files) may be caught
// in a file system call that never returns. The end waits for them only until its deadline and
// leaves the threads still caught behind; such a thread reaches the main thread only through its
// job's WayBack, which drops everything from the end on.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "core/RunPool.h"

namespace fildor {

class Background {
public:
    // A job's way back to the main thread. A copy stays usable after the Background has gone: from
    // the end on it drops what it is given.
    class WayBack {
    public:
        // Runs `action` on the main thread later (unless the end has come); callable from any thread.
        void post(std::function<void()> action) const {
            const std::lock_guard lock(gate_->mutex);
            if (gate_->context) QMetaObject::invokeMethod(gate_->context, std::move(action), Qt::QueuedConnection);
        }

    private:
        friend class Background;
        struct Gate {
            std::mutex mutex;
            QObject* context = nullptr;
        };
        std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    };

    // `context` lives on the main thread and outlives this object.
    Background(QObject& context, std::size_t intakeThreads, std::size_t workerThreads)
        : intake_(intakeThreads),
          workers_(workerThreads),
          writes_(1),
          moves_(kMoveThreads),
          reads_(1),
          looks_(kLookThreads),
          chosen_(1) {
        wayBack_.gate_->context = &context;
    }
    ~Background() { end(RunPool::Deadline::max()); }

    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Runs `action` on the main thread later (unless the end has come); callable from any thread.
    void post(std::function<void()> action) { wayBack_.post(std::move(action)); }
    const WayBack& wayBack() const { return wayBack_; }

    // The end: the jobs that may be caught on a share are cancelled (those not started are
    // dropped) and waited for until `deadline`; the threads still caught then are left behind.
    // From then on nothing reaches the main thread. Returns how many threads were left behind (0
    // on a second call). The other jobs (database writes, indexing, searches) are awaited when this
    // object goes.
    std::size_t end(RunPool::Deadline deadline) {
        const auto mayHang = {&intake_, &moves_, &looks_, &chosen_};
        for (RunPool* pool : mayHang) pool->cancel();
        std::size_t leftBehind = 0;
        for (RunPool* pool : mayHang) leftBehind += pool->close(deadline);
        // A look, and a look at files added by hand, holds copies of what it needs and reports
        // through the way back: its threads are let go. An intake or a move uses the parts the
        // state was given: this object's end waits for those threads (the program, ending, does
        // not run it when threads were left behind).
        looks_.leaveBehind();
        chosen_.leaveBehind();
        // What the jobs that ended in time posted is still delivered (the state applies the moves'
        // results at its end); a thread left behind posts nothing.
        const std::lock_guard lock(wayBack_.gate_->mutex);
        wayBack_.gate_->context = nullptr;
        return leftBehind;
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
    // waits behind searches or answers. The end waits for moves until its deadline; a move cut
    // short by the end of the process is finished at the next start (see MoveJournal).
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

    // The same for the scan folder's looks at its files, its listing when watching starts and its
    // listings on a share, on threads of their own: a share that stops answering holds up these
    // threads, nothing else.
    template <class Result>
    std::shared_ptr<RunPool::Run> look(std::function<Result(std::stop_token)> work, std::function<void(Result)> then) {
        return runOn(looks_, std::move(work), std::move(then));
    }

    // The same for the first look at files added by hand, one batch at a time: a file on a share
    // that stops answering holds up this thread, not the scan folder's looks.
    template <class Result>
    std::shared_ptr<RunPool::Run> examine(std::function<Result(std::stop_token)> work,
                                          std::function<void(Result)> then) {
        return runOn(chosen_, std::move(work), std::move(then));
    }

private:
    static constexpr std::size_t kMoveThreads = 2;
    static constexpr std::size_t kLookThreads = 2;

    template <class Result>
    std::shared_ptr<RunPool::Run> runOn(RunPool& pool, std::function<Result(std::stop_token)> work,
                                        std::function<void(Result)> then) {
        // Nothing of this object: the job may outlive it, left behind in a call that hangs.
        return pool.submit([way = wayBack_, work = std::move(work), then = std::move(then)](std::stop_token stop) {
            auto result = std::make_shared<Result>(work(stop));
            way.post([then, result] { then(std::move(*result)); });
        });
    }

    WayBack wayBack_;
    RunPool intake_;
    RunPool workers_;
    RunPool writes_;
    RunPool moves_;
    RunPool reads_;
    RunPool looks_;
    RunPool chosen_;
};

}  // namespace fildor
