#include "core/KeptWritesReplay.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "core/StoreBatch.h"

namespace fildor {
namespace {

std::string digestText(std::string_view text) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(KeptWritesReplay::digest(text)));
    return hex;
}

// Where the replay of `text` goes on: after what the mark says is made, when it fits the text's
// beginning. A mark that does not fit belongs to a file that is gone or was written anew: dropped.
std::size_t madeBefore(sqlite::Database& db, std::string_view text) {
    std::size_t made = 0;
    bool stale = false;
    sqlite::Statement mark(db, "SELECT digest, bytes FROM kept_writes_made");
    while (mark.step()) {
        const std::int64_t bytes = mark.integer("bytes");
        if (made == 0 && bytes > 0 && static_cast<std::uint64_t>(bytes) <= text.size() &&
            mark.text("digest") == digestText(text.substr(0, static_cast<std::size_t>(bytes)))) {
            made = static_cast<std::size_t>(bytes);
        } else {
            stale = true;
        }
    }
    if (stale) {
        sqlite::Statement(db, "DELETE FROM kept_writes_made WHERE bytes != ?")
            .bind(1, static_cast<std::int64_t>(made))
            .run();
    }
    return made;
}

void markMade(sqlite::Database& db, std::string_view text, std::size_t end) {
    sqlite::Statement(db, "DELETE FROM kept_writes_made").run();
    sqlite::Statement(db, "INSERT INTO kept_writes_made(digest, bytes) VALUES(?, ?)")
        .bind(1, digestText(text.substr(0, end)))
        .bind(2, static_cast<std::int64_t>(end))
        .run();
}

}  // namespace

std::uint64_t KeptWritesReplay::digest(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

KeptWritesReplay::Result KeptWritesReplay::run() {
    const std::string text = file_.text();
    Result result;
    KeptWritesFile::Replayed replayed;
    {
        Store::Batch batch(store_);
        std::size_t from = 0;
        if (!batch.write([&](sqlite::Database& db) { from = madeBefore(db, text); })) return result;
        replayed = KeptWritesFile::replay(text, from, [&](const StoreWrite& write) {
            if (write.applyTo(store_)) {
                ++result.written;
                reach(Step::writeMade);
                return true;
            }
            if (store_.lastWriteRefused()) return false;
            ++result.failed;
            return true;
        });
        // Without its mark the transaction is not committed: a kill before the file is changed
        // would make it all again.
        if (replayed.end > from && !batch.write([&](sqlite::Database& db) { markMade(db, text, replayed.end); }))
            return Result{};
        reach(Step::beforeCommit);
        if (!batch.commit()) return Result{};
    }
    reach(Step::committed);
    // Refused before anything of the file was made: it stays as it is.
    if (replayed.refused && replayed.end == 0) return result;
    try {
        result.emptied = file_.keepOnlyAfter(text, replayed.end);
    } catch (const std::system_error&) {
        result.fileStuck = true;
        return result;
    }
    result.unreadable = replayed.unreadable;
    reach(Step::fileKept);
    // What a refusal left was written anew under a new first line, which the mark does not fit:
    // the next replay drops it. Dropped now, it would be a write after the refusal.
    if (!result.emptied) return result;
    Store::Batch drop(store_);
    if (drop.write([](sqlite::Database& db) { sqlite::Statement(db, "DELETE FROM kept_writes_made").run(); }))
        drop.commit();
    reach(Step::markDropped);
    return result;
}

}  // namespace fildor
