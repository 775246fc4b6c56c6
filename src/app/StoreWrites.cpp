#include "app/StoreWrites.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/KeptWritesReplay.h"

namespace fildor {
namespace {

std::optional<KeptWritesFile> keptFileFor(Store& store, std::filesystem::path keptFile) {
    if (!keptFile.empty()) return KeptWritesFile(std::move(keptFile));
    if (const auto database = store.file()) return KeptWritesFile(KeptWritesFile::beside(*database));
    return std::nullopt;
}

}  // namespace

StoreWrites::StoreWrites(Store& store, Background& background, MainTimers& timers, const AppTimings& timings,
                         Tells tells, std::filesystem::path keptFile)
    : store_(store), background_(background), timers_(timers), timings_(timings), tells_(std::move(tells)),
      file_(keptFileFor(store, std::move(keptFile))), wait_(timings.storeRetry) {
    // An earlier run's writes come before any of this one.
    fileHolds_ = file_ && file_->exists();
}

StoreWrites::~StoreWrites() { finish(); }

void StoreWrites::start(std::function<void()> then) {
    worker_.post([this, then = std::move(then)]() mutable {
        make(std::nullopt, true);
        background_.post(std::move(then));
    });
}

void StoreWrites::write(StoreWrite write) {
    const std::size_t bytes = write.bytes();
    queue(Kept{std::move(write), {}, bytes});
}

void StoreWrites::write(Write write, std::size_t bytes) { queue(Kept{std::nullopt, std::move(write), bytes}); }

void StoreWrites::queue(Kept next) {
    // A write queued while others wait or run belongs to their burst: under a lock held elsewhere
    // each try waits out the busy time-out, so a burst tries the kept writes once, not per write.
    const bool startsBurst = pending_.fetch_add(1) == 0;
    auto job = [this, startsBurst, next = std::move(next)]() mutable { make(std::move(next), startsBurst); };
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
    bool clear = nothingKept();
    if (tryKept || !refusedInBurst_) {
        clear = catchUp(wrote, failed);
        refusedInBurst_ = !clear;
    }
    if (next) {
        if (!clear) {
            // Behind a refused write: it waits its turn, so that the order holds.
            keep(std::move(*next));
        } else if (next->apply(store_)) {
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
    if (wrote) spillFailed_ = false;
    // Past the end nothing tries again in this run: what is refused now waits for the next start.
    if (ended_ && !kept_.empty() && !spill()) loseKept();
    if (failed || !clear) {
        if (!told_) {
            told_ = true;
            background_.post([this, refusal = Refusal{store_.readOnlyBeside(), store_.lastWriteFoundDiskFull()}] {
                tells_.refused(refusal);
            });
        }
    } else if (told_ && wrote && nothingKept()) {
        told_ = false;
        background_.post([this, notesToIndex = std::exchange(leftToNotes_, false)] { tells_.writable(notesToIndex); });
    }
    if (nothingKept()) {
        wait_ = timings_.storeRetry;
    } else if (!retryAsked_ && !ended_) {
        scheduleRetry();
    }
}

bool StoreWrites::catchUp(bool& wrote, bool& failed) {
    if (fileHolds_ && !catchUpFile(wrote, failed)) return false;
    while (!kept_.empty()) {
        if (kept_.front().apply(store_)) {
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

bool StoreWrites::catchUpFile(bool& wrote, bool& failed) {
    try {
        const KeptWritesReplay::Result replayed = KeptWritesReplay(store_, *file_).run();
        if (replayed.written > 0) wrote = true;
        if (replayed.failed > 0) failed = true;
        if (replayed.unreadable > 0) lose(replayed.unreadable);
        if (!replayed.emptied && !replayed.fileStuck) return false;
    } catch (const std::system_error&) {
        // The file cannot be read: it stays for a later start, and this run's writes go on
        // without it.
    }
    // Removed, or made but stuck (then the database's mark keeps a later start from making its
    // writes again).
    fileHolds_ = false;
    return true;
}

void StoreWrites::keep(Kept refused) {
    if (kept_.size() >= kKeptLimit || keptBytes_ + refused.bytes > kKeptBytesLimit) {
        if (!spill()) {
            if (refused.data && refused.data->lasting()) lose(1);
            if (refused.data && !refused.data->lasting()) leftToNotes_ = true;
            return;
        }
    }
    keptBytes_ += refused.bytes;
    kept_.push_back(std::move(refused));
}

bool StoreWrites::spill() {
    if (kept_.empty()) return true;
    // Once it failed, the file is tried again after a write got through or at the end, not for
    // every refused write: each try writes all that memory keeps.
    if (!file_ || (spillFailed_ && !ended_)) return false;
    std::vector<StoreWrite> lasting;
    bool entries = false;
    for (const Kept& kept : kept_) {
        if (!kept.data) continue;
        if (kept.data->lasting()) lasting.push_back(*kept.data);
        else entries = true;
    }
    try {
        file_->append(lasting);
    } catch (const std::exception&) {
        spillFailed_ = true;
        return false;
    }
    if (!lasting.empty()) fileHolds_ = true;
    leftToNotes_ = leftToNotes_ || entries;
    kept_.clear();
    keptBytes_ = 0;
    return true;
}

void StoreWrites::loseKept() {
    const auto lasting = std::count_if(kept_.begin(), kept_.end(),
                                       [](const Kept& kept) { return kept.data && kept.data->lasting(); });
    kept_.clear();
    keptBytes_ = 0;
    if (lasting > 0) lose(static_cast<std::size_t>(lasting));
}

void StoreWrites::lose(std::size_t writes) {
    lost_ += writes;
    if (!ended_ && tells_.lost) background_.post([this, lost = lost_] { tells_.lost(lost); });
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
    std::size_t lost = 0;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        if (!spill()) loseKept();
        lost = lost_;
    }
    // The event loop has ended: told at once.
    if (lost > 0 && tells_.lost) tells_.lost(lost);
}

}  // namespace fildor
