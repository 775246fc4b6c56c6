#pragma once
// The application state's writes to the store: the learning record of a filing, the note that a
// filed document still awaits its index entry, the entry itself, the recipient learned by mailing.
// They run at once on a worker of their own, never behind the reading of documents being indexed,
// in the order given, and every write queued is made before the state ends.
// A write the database refuses for a while (a read-only file, a lock held by another program, a
// full disk) is kept, in order, and made once writes go through again in the same run: before any
// newer write (once per burst of writes), and meanwhile on a timer that waits longer after each
// refusal. The person is told
// on the main thread when writes begin to fail, and again once all that was kept is written.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/AppTimings.h"
#include "app/Background.h"
#include "app/MainTimers.h"
#include "core/SerialWorker.h"
#include "core/Store.h"

namespace fildor {

class StoreWrites {
public:
    // A write: false when nothing was written.
    using Write = std::function<bool(Store&)>;

    // What is kept while the database refuses writes: about a thousand filings, or the index
    // entries of a few hundred long documents. A refused write beyond that is dropped; an index
    // entry whose note was written is made at the next start all the same.
    static constexpr std::size_t kKeptLimit = 3000;
    static constexpr std::size_t kKeptBytesLimit = std::size_t{64} << 20;

    struct Tells {
        // After a write failed while the writes before it went through: once per such spell. Names
        // the database's companions that stay read-only (Store::readOnlyBeside()).
        std::function<void(std::vector<std::filesystem::path> readOnly)> refused;
        // After a write went through with nothing kept any more, when `refused` was told before.
        std::function<void()> writable;
    };

    // The tells run on the main thread; so do `timers`.
    StoreWrites(Store& store, Background& background, MainTimers& timers, const AppTimings& timings, Tells tells);
    // Makes the writes still queued.
    ~StoreWrites();

    StoreWrites(const StoreWrites&) = delete;
    StoreWrites& operator=(const StoreWrites&) = delete;

    // Queues `write`, behind the writes kept from earlier refusals. `bytes`: about how much it
    // holds (an index entry's text), counted against kKeptBytesLimit while it is kept. Once
    // finish() has run, it is made at once on the calling thread.
    void write(Write write, std::size_t bytes = 0);
    // Makes the writes still queued, tries those kept once more and ends the worker; what is still
    // refused then is lost. On the main thread.
    void finish();

    // How many refused writes wait to be made (callable from any thread).
    std::size_t kept();

private:
    struct Kept {
        Write write;
        std::size_t bytes = 0;
    };

    // On the worker: the kept writes in order, then `next` (none: a retry of the kept ones alone).
    // Without `tryKept`, the kept writes are tried only when no earlier write of the burst found
    // them refused.
    void make(std::optional<Kept> next, bool tryKept);
    // Makes the kept writes in order, up to the first refused one; true when none is left.
    bool catchUp(bool& wrote, bool& failed);
    void keep(Kept refused);
    // On the worker: asks the main thread for a retry after the current wait.
    void scheduleRetry();

    Store& store_;
    Background& background_;
    MainTimers& timers_;
    const AppTimings& timings_;
    Tells tells_;

    // The kept writes and the state of the spell, on the worker (or, after finish(), the callers).
    std::mutex mutex_;
    std::deque<Kept> kept_;
    std::size_t keptBytes_ = 0;
    bool told_ = false;
    bool refusedInBurst_ = false;
    bool retryAsked_ = false;
    std::chrono::nanoseconds wait_{};

    // Writes queued and not yet made.
    std::atomic<std::size_t> pending_{0};

    // On the main thread.
    bool finished_ = false;
    MainTimers::Id retry_ = 0;

    SerialWorker worker_;
};

}  // namespace fildor
