#include "app/StoreWrites.h"

#include <algorithm>
#include <utility>

namespace fildor {

StoreWrites::StoreWrites(Store& store, Background& background, MainTimers& timers, const AppTimings& timings,
                         Tells tells)
    : store_(store), background_(background), timers_(timers), timings_(timings), tells_(std::move(tells)),
      wait_(timings.storeRetry) {}

StoreWrites::~StoreWrites() { finish(); }

void StoreWrites::write(Write write, std::size_t bytes) {
    // A write queued while others wait or run belongs to their burst: under a lock held elsewhere
    // each try waits out the busy time-out, so a burst tries the kept writes once, not per write.
    const bool startsBurst = pending_.fetch_add(1) == 0;
    auto job = [this, startsBurst, next = Kept{std::move(write), bytes}]() mutable {
        make(std::move(next), startsBurst);
    };
    if (!worker_.post(job)) job();
}

std::size_t StoreWrites::kept() {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

void StoreWrites::make(std::optional<Kept> next, bool tryKept) {
    std::lock_guard lock(mutex_);
    if (!next) retryAsked_ = false;
    bool wrote = false;
    bool failed = false;
    bool clear = kept_.empty();
    if (tryKept || !refusedInBurst_) {
        clear = catchUp(wrote, failed);
        refusedInBurst_ = !clear;
    }
    if (next) {
        if (!clear) {
            // Behind a refused write: it waits its turn, so that the order holds.
            keep(std::move(*next));
        } else if (next->write(store_)) {
            wrote = true;
        } else {
            failed = true;
            // A write that failed for good (not for a refusal that passes) would fail again.
            if (store_.lastWriteRefused()) {
                keep(std::move(*next));
                refusedInBurst_ = true;
            }
        }
    }
    // Before anything is told: whoever sees the tell finds this write done.
    if (next) --pending_;
    if (failed || !clear) {
        if (!told_) {
            told_ = true;
            background_.post([this, readOnly = store_.readOnlyBeside()] { tells_.refused(readOnly); });
        }
    } else if (told_ && wrote && kept_.empty()) {
        told_ = false;
        background_.post([this] { tells_.writable(); });
    }
    if (kept_.empty()) {
        wait_ = timings_.storeRetry;
    } else if (!retryAsked_) {
        scheduleRetry();
    }
}

bool StoreWrites::catchUp(bool& wrote, bool& failed) {
    while (!kept_.empty()) {
        if (kept_.front().write(store_)) {
            wrote = true;
        } else if (store_.lastWriteRefused()) {
            return false;
        } else {
            // It failed for good now: it would fail again, and is given up.
            failed = true;
        }
        keptBytes_ -= kept_.front().bytes;
        kept_.pop_front();
    }
    return true;
}

void StoreWrites::keep(Kept refused) {
    if (kept_.size() >= kKeptLimit || keptBytes_ + refused.bytes > kKeptBytesLimit) return;
    keptBytes_ += refused.bytes;
    kept_.push_back(std::move(refused));
}

void StoreWrites::scheduleRetry() {
    retryAsked_ = true;
    const std::chrono::nanoseconds wait = wait_;
    wait_ = std::min(wait_ * 2, std::chrono::nanoseconds(timings_.storeRetryLongest));
    background_.post([this, wait] {
        if (finished_) return;
        retry_ = timers_.after(wait, [this] {
            retry_ = 0;
            worker_.post([this] { make(std::nullopt, true); });
        });
    });
}

void StoreWrites::finish() {
    if (finished_) return;
    finished_ = true;
    if (retry_) timers_.cancel(std::exchange(retry_, 0));
    // The kept writes get one more chance: the lock held elsewhere may be gone by now.
    worker_.post([this] { make(std::nullopt, true); });
    worker_.shutdown();
}

}  // namespace fildor
