#pragma once
// Several writes to the store made as one transaction: all of them last together, with one sync
// instead of one per write, and a program killed before the commit has made none of them.
// While a batch lives it holds the store's lock; the store's writes called on its thread join its
// transaction, each through a savepoint of its own: a write that fails for good is undone alone,
// a refused one (see Store::lastWriteRefused()) is undone and refuses every store write after it in
// the batch, so that none overtakes it. The store's reads on that thread see what the batch wrote.
// Store::file() and Store::readOnlyBeside() must not be called on that thread meanwhile.

#include <cstdint>
#include <functional>
#include <mutex>

#include "core/Sqlite.h"
#include "core/Store.h"

namespace fildor {

class Store::Batch {
public:
    // Begins the transaction (waiting for the check of the file, bringing a schema left behind up
    // to date first); open() tells whether it could. Not within another batch of the same thread.
    explicit Batch(Store& store);
    // Undoes what was not committed.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Whether the transaction stands: false when it could not begin (see Store::lastWriteRefused()),
    // was given up by SQLite after a failure, or has ended.
    bool open() const { return open_; }
    // Runs `body` in the transaction as one write of its own, also after a refused store write (to
    // record something about the batch itself); false when it was undone.
    bool write(const std::function<void(sqlite::Database&)>& body);
    // Makes lasting what was written (up to a refused write) and ends the batch; false when nothing
    // was written. The store's writes after it are transactions of their own again. After a
    // refused write in the batch, Store::lastWriteRefused() still tells that refusal.
    bool commit();

private:
    friend class Store;
    // A store write on the batch's thread.
    bool join(const std::function<void(sqlite::Database&)>& body);
    bool attempt(const std::function<void(sqlite::Database&)>& body);
    // Begins the transaction, opening the file anew once when it is refused as read-only (unless
    // `reopenedBefore`).
    void begin(bool reopenedBefore);
    // Sets what Store::lastWriteRefused() and lastWriteFoundDiskFull() tell after a failure with `code`.
    bool tellFailure(int code);
    // Has Store::lastWriteRefused() and lastWriteFoundDiskFull() tell the batch's refusal, if any;
    // false.
    bool tellAsBefore();
    // Undoes what is not committed and hands the lock back.
    void end();

    Store& store_;
    std::unique_lock<std::mutex> lock_;
    bool open_ = false;
    // The file was opened anew for this batch: a refusal as read-only is not one of the connection.
    bool reopened_ = false;
    // SQLite's count of changed rows when the transaction began: none written while it is the same.
    std::int64_t changesAtBegin_ = 0;
    bool ended_ = false;
    // A write of the batch was refused, or it could not begin for a refusal.
    bool refused_ = false;
    bool full_ = false;
};

}  // namespace fildor
