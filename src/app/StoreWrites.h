#pragma once
// The application state's small writes to the store: the learning record of a filing, the note
// that a filed document still awaits its index entry, the recipient learned by mailing. They run at
// once on a worker of their own, never behind the indexing of earlier filings, and every write
// queued is made before the state ends. The first write of a run that fails (here or in the
// indexing) is told once, on the main thread; the action that made it goes on.

#include <atomic>
#include <functional>

#include "app/Background.h"
#include "core/SerialWorker.h"
#include "core/Store.h"

namespace fildor {

class StoreWrites {
public:
    // A write: false when nothing was written.
    using Write = std::function<bool(Store&)>;

    // `tell` runs on the main thread after the first failed write of the run.
    StoreWrites(Store& store, Background& background, std::function<void()> tell);
    // Makes the writes still queued.
    ~StoreWrites();

    StoreWrites(const StoreWrites&) = delete;
    StoreWrites& operator=(const StoreWrites&) = delete;

    // Queues `write`. Once finish() has run, it is made at once on the calling thread.
    void write(Write write);
    // Waits until every write queued so far has been made (from a worker: the indexing writes a
    // document's entry only after its note).
    void settle();
    // A write made elsewhere failed (callable from any thread).
    void failed();
    // Makes the writes still queued and ends the worker.
    void finish();

private:
    Store& store_;
    Background& background_;
    std::function<void()> tell_;
    std::atomic<bool> failed_{false};
    SerialWorker worker_;
};

}  // namespace fildor
