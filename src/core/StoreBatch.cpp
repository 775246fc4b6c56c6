#include "core/StoreBatch.h"

#include <sqlite3.h>

#include <stdexcept>
#include <thread>

namespace fildor {

Store::Batch::Batch(Store& store) : store_(store) {
    if (store_.batchThread_.load() == std::this_thread::get_id())
        throw std::logic_error("a batch of the store within another one");
    lock_ = store_.ready();
    begin(false);
    store_.batch_ = this;
    store_.batchThread_ = std::this_thread::get_id();
}

void Store::Batch::begin(bool reopenedBefore) {
    // As Store::write: a file refused as read-only is opened anew and tried once more.
    for (bool reopened = reopenedBefore;; reopened = true) {
        int code = 0;
        try {
            if (!store_.db_ && !reopened && !store_.reopen())
                throw AppError(sqlite::kErrorDomain, SQLITE_CANTOPEN, "");
            store_.bringSchemaUpToDate();
            store_.db().execute("BEGIN IMMEDIATE");
            open_ = true;
            reopened_ = reopened;
            changesAtBegin_ = sqlite3_total_changes64(store_.db().handle());
            return;
        } catch (const AppError& error) {
            code = error.code();
        } catch (const std::exception&) {
        }
        const bool passes = !store_.closed_ && store_.path_ && code != 0 && refusalThatPasses(code);
        if (passes && !reopened && (code & 0xff) == SQLITE_READONLY && store_.reopen()) continue;
        tellFailure(code);
        return;
    }
}

Store::Batch::~Batch() { end(); }

void Store::Batch::end() {
    if (ended_) return;
    ended_ = true;
    if (open_) sqlite3_exec(store_.db().handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    open_ = false;
    store_.batchThread_ = std::thread::id();
    store_.batch_ = nullptr;
    if (lock_.owns_lock()) lock_.unlock();
}

bool Store::Batch::tellFailure(int code) {
    const bool passes = !store_.closed_ && store_.path_ && code != 0 && refusalThatPasses(code);
    if (passes) {
        refused_ = true;
        full_ = (code & 0xff) == SQLITE_FULL;
    }
    store_.lastWriteRefused_ = passes;
    store_.lastWriteFull_ = passes && full_;
    return false;
}

bool Store::Batch::tellAsBefore() {
    store_.lastWriteRefused_ = refused_;
    store_.lastWriteFull_ = full_;
    return false;
}

bool Store::Batch::join(const std::function<void(sqlite::Database&)>& body) {
    // Refused like the write before it, or with the batch that could not begin.
    if (refused_ || !open_) return tellAsBefore();
    return attempt(body);
}

bool Store::Batch::write(const std::function<void(sqlite::Database&)>& body) {
    if (!open_) return tellAsBefore();
    return attempt(body);
}

bool Store::Batch::attempt(const std::function<void(sqlite::Database&)>& body) {
    sqlite::Database& db = store_.db();
    int code = 0;
    try {
        db.execute("SAVEPOINT batch_write");
        body(db);
        db.execute("RELEASE batch_write");
        store_.lastWriteRefused_ = false;
        store_.lastWriteFull_ = false;
        return true;
    } catch (const AppError& error) {
        code = error.code();
    } catch (const std::exception&) {
    }
    if (sqlite3_get_autocommit(db.handle())) {
        // SQLite gave up the whole transaction (a full disk or an I/O error can make it): what the
        // batch wrote is gone, and it takes no more writes, which would else each last alone.
        open_ = false;
        refused_ = true;
        return tellFailure(code == 0 ? SQLITE_ABORT : code);
    }
    if ((code & 0xff) == SQLITE_READONLY && !reopened_ &&
        sqlite3_total_changes64(db.handle()) == changesAtBegin_) {
        // A connection opened while the file was read-only stays so after it is made writable, and
        // may begin the transaction all the same. Nothing is written yet: begun anew on the file
        // opened anew, and tried once more.
        sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        open_ = false;
        if (!store_.reopen()) return tellFailure(code);
        begin(true);
        if (!open_) return false;
        return attempt(body);
    }
    sqlite3_exec(db.handle(), "ROLLBACK TO batch_write; RELEASE batch_write", nullptr, nullptr, nullptr);
    return tellFailure(code);
}

bool Store::Batch::commit() {
    if (!open_) {
        end();
        return tellAsBefore();
    }
    int code = 0;
    try {
        store_.db().execute("COMMIT");
        open_ = false;
        // Nothing was refused after all, or the refusal in the batch is still what its last write met.
        tellAsBefore();
        end();
        return true;
    } catch (const AppError& error) {
        code = error.code();
    } catch (const std::exception&) {
    }
    tellFailure(code);
    end();
    return false;
}

}  // namespace fildor
