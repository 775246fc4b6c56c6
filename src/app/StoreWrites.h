#pragma once
// The application state's writes to the store: the learning record of a filing, the note that a
// filed document still awaits its index entry, the entry itself, the recipient learned by mailing.
// They run at once on a worker of their own, never behind the reading of documents being indexed,
// in the order given, and every write queued is made before the state ends.
// A write the database refuses for a while (a read-only file, a lock held by another program, a
// full disk) is kept, in order, and made once writes go through again: before any newer write
// (once per burst of writes), and meanwhile on a timer that waits longer after each refusal.
// Beyond what memory keeps, and at the end, the kept writes go into a file beside the database
// (KeptWritesFile), which a later write (also of the next start) makes first, all in one
// transaction (KeptWritesReplay): a kill at any moment of that makes none of them twice. Index
// entries are not carried there: their documents' notes are, and the documents are indexed from
// those.
// The person is told on the main thread when writes begin to fail, when writes are lost (neither
// the database nor the file took them), and once all that was kept is written.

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
#include "core/KeptWritesFile.h"
#include "core/SerialWorker.h"
#include "core/Store.h"
#include "core/StoreWrite.h"

namespace fildor {

class StoreWrites {
public:
    // A write of this run only, nothing of which a later start needs (bringing the schema up to
    // date, which every start does): false when nothing was written.
    using Write = std::function<bool(Store&)>;

    // What memory keeps while the database refuses writes: about a thousand filings, or the index
    // entries of a few hundred long documents. Beyond that the kept writes go into the file.
    static constexpr std::size_t kKeptLimit = 3000;
    static constexpr std::size_t kKeptBytesLimit = std::size_t{64} << 20;

    struct Refusal {
        // The database's companions that stay read-only (Store::readOnlyBeside()).
        std::vector<std::filesystem::path> readOnly;
        bool diskFull = false;
    };

    struct Tells {
        // After a write failed while the writes before it went through: once per such spell.
        std::function<void(Refusal)> refused;
        // After a write went through with nothing kept any more, when `refused` was told before.
        // `notesToIndex`: documents whose index entries were left to their notes, now written,
        // wait to be indexed.
        std::function<void(bool notesToIndex)> writable;
        // Whenever writes were lost, with how many this run lost in all (also by finish(), then
        // called at once, not on the event loop).
        std::function<void(std::size_t lost)> lost;
    };

    // The tells run on the main thread; so do `timers`. `keptFile`: where the writes are kept
    // beyond memory and past the end (empty: beside the store's file, nowhere for a store in
    // memory).
    StoreWrites(Store& store, Background& background, MainTimers& timers, const AppTimings& timings, Tells tells,
                std::filesystem::path keptFile = {});
    // Makes the writes still queued.
    ~StoreWrites();

    StoreWrites(const StoreWrites&) = delete;
    StoreWrites& operator=(const StoreWrites&) = delete;

    // Makes what an earlier run kept in the file, then calls `then` on the main thread (also when
    // the database still refuses).
    void start(std::function<void()> then);
    // Queues `write`, behind the writes kept from earlier refusals. Once finish() has run, it is
    // made at once on the calling thread (and, refused, goes into the file).
    void write(StoreWrite write);
    // The same for a write of this run only. `bytes`: about how much it holds, counted against
    // kKeptBytesLimit while it is kept.
    void write(Write write, std::size_t bytes = 0);
    // Makes the writes still queued, tries those kept once more and ends the worker; what is still
    // refused goes into the file, or is counted as lost. On the main thread.
    void finish();

    // How many refused writes wait in memory to be made (callable from any thread).
    std::size_t kept();

private:
    struct Kept {
        std::optional<StoreWrite> data;
        Write run;
        std::size_t bytes = 0;
        bool apply(Store& store) const { return data ? data->applyTo(store) : run(store); }
    };

    void queue(Kept next);
    // On the worker: the kept writes in order, then `next` (none: a retry of the kept ones alone).
    // Without `tryKept`, the kept writes are tried only when no earlier write of the burst found
    // them refused.
    void make(std::optional<Kept> next, bool tryKept);
    // Makes the kept writes in order (the file's first), up to the first refused one; true when
    // none is left.
    bool catchUp(bool& wrote, bool& failed);
    bool catchUpFile(bool& wrote, bool& failed);
    void keep(Kept refused);
    // Moves the kept writes into the file; false when it cannot be written.
    bool spill();
    // Gives up the kept writes, counting those a later start would need.
    void loseKept();
    void lose(std::size_t writes);
    // On the worker: asks the main thread for a retry after the current wait.
    void scheduleRetry();
    bool nothingKept() const { return kept_.empty() && !fileHolds_; }

    Store& store_;
    Background& background_;
    MainTimers& timers_;
    const AppTimings& timings_;
    Tells tells_;
    std::optional<KeptWritesFile> file_;

    // The kept writes and the state of the spell, on the worker (or, after finish(), the callers).
    std::mutex mutex_;
    std::deque<Kept> kept_;
    std::size_t keptBytes_ = 0;
    // The file holds writes older than those in memory.
    bool fileHolds_ = false;
    // Index entries were left to their notes since the spell began.
    bool leftToNotes_ = false;
    std::size_t lost_ = 0;
    bool spillFailed_ = false;
    // finish() has ended the worker.
    bool ended_ = false;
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
