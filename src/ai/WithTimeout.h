#pragma once
// Runs an operation against a deadline: whichever finishes first wins, the other is told to stop,
// and the call returns only after the operation has ended. Every model call runs under it.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/AppError.h"
#include "core/Clock.h"

namespace fildor {

// `operation` takes a std::stop_token and returns a value or throws; it must end promptly once
// its token is stopped. At the deadline the call throws AppError::timedOut(); when `caller` is
// stopped first it throws AppError::cancelled(). An error of the operation passes unchanged.
template <class Operation>
auto withTimeout(double seconds, Operation&& operation, std::stop_token caller = {},
                 const Clock& clock = Clock::system()) -> std::invoke_result_t<Operation&, std::stop_token> {
    using Result = std::invoke_result_t<Operation&, std::stop_token>;
    static_assert(!std::is_void_v<Result>, "withTimeout needs an operation that returns a value");

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result> value;
    std::exception_ptr error;
    bool operationEnded = false;
    bool deadlinePassed = false;
    bool callerStopped = false;

    std::stop_source operationStop;
    std::stop_source timerStop;
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));

    std::jthread timer([&] {
        if (!clock.sleepFor(limit, timerStop.get_token())) return;
        std::lock_guard lock(mutex);
        deadlinePassed = true;
        changed.notify_all();
    });
    std::jthread worker([&] {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(operation(operationStop.get_token()));
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        value = std::move(result);
        error = failure;
        operationEnded = true;
        changed.notify_all();
    });
    std::stop_callback onCallerStop(caller, [&] {
        std::lock_guard lock(mutex);
        callerStopped = true;
        changed.notify_all();
    });

    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return operationEnded || deadlinePassed || callerStopped; });
    const bool operationFirst = operationEnded;
    lock.unlock();

    timerStop.request_stop();
    if (!operationFirst) operationStop.request_stop();
    timer.join();
    worker.join();

    if (operationFirst) {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
    if (deadlinePassed && !callerStopped) throw AppError::timedOut();
    throw AppError::cancelled();
}

}  // namespace fildor
