// The state's store writes while the database refuses them: kept in order, tried again on the next
// write and on a timer whose wait doubles up to its longest (one timer at a time, none once all is
// written), beyond what memory keeps put into the file beside the database, and the person told
// when writes fail, when they are lost and when they work again. The file's writes are learned
// once, also when the start that makes them is killed.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include <QObject>
#include <gtest/gtest.h>

#include "app/Background.h"
#include "app/StoreWrites.h"
#include "core/KeptWritesFile.h"
#include "state/StateFakes.h"
#include "support/DatabaseProbe.h"
#include "support/TemporaryFolder.h"
#include "support/WithoutFileOverride.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

// The addresses of the recipients table, in the order they were written.
std::vector<std::string> writtenInOrder(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    std::vector<std::string> emails;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT email FROM recipients ORDER BY rowid", -1, &query, nullptr);
        while (sqlite3_step(query) == SQLITE_ROW)
            emails.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return emails;
}

TEST(StoreWritesWhileRefused, RefusedWritesWaitInOrderAndAreTriedAgainLessAndLessOften) {
    if (!withoutFileOverride()) return;
    TemporaryFolder temp;
    const auto database = temp / "fildor.sqlite";
    Store(database).history();
    ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
    Store store(database);
    QObject context;
    Background background(context, 1, 1);
    ManualTimers timers;
    const AppTimings timings;
    int refused = 0;
    int writable = 0;
    StoreWrites writes(store, background, timers, timings,
                       {[&](StoreWrites::Refusal) { ++refused; }, [&](bool) { ++writable; }, [](std::size_t) {}});

    std::atomic<int> attempts{0};
    // The attempt that waits for `release` once it has said so through `holding` (none: 0).
    std::atomic<int> held{0};
    std::promise<void> holding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto recipient = [&](const std::string& email, bool counted) {
        return [&, email, counted](Store& into) {
            if (counted && ++attempts == held) {
                holding.set_value();
                released.wait();
            }
            return into.recordRecipient("Stadtwerke", email);
        };
    };
    writes.write(recipient("erste@stadtwerke.example", true));
    ASSERT_TRUE(waitUntil([&] { return refused == 1 && timers.pending() == 1; }));
    writes.write(recipient("zweite@stadtwerke.example", false));
    ASSERT_TRUE(waitUntil([&] { return attempts == 2; })) << "a newer write does not try the kept ones first";
    EXPECT_EQ(writes.kept(), 2u);

    // Writes queued while one is under way are one burst: the kept ones are tried once for it.
    held = 3;
    writes.write(recipient("dritte@stadtwerke.example", false), 10);
    holding.get_future().wait();
    writes.write(recipient("vierte@stadtwerke.example", false));
    writes.write(recipient("fuenfte@stadtwerke.example", false));
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return writes.kept() == 5; }));
    EXPECT_EQ(attempts, 3) << "tried again for every write of a burst";

    // Tried again after 2 s, then after waits twice as long, up to a minute: one timer at a time.
    int expected = attempts;
    for (const auto wait : {2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
        SCOPED_TRACE(wait.count());
        ASSERT_TRUE(waitUntil([&] { return timers.pending() == 1; }));
        timers.advance(wait - 1ms);
        settle(20ms);
        EXPECT_EQ(attempts, expected) << "tried again too early";
        timers.advance(1ms);
        ASSERT_TRUE(waitUntil([&] { return attempts == expected + 1; })) << "not tried again";
        ++expected;
    }
    EXPECT_EQ(refused, 1) << "told more than once";
    EXPECT_EQ(writable, 0);

    // The last try has ended (refused) once the next one is due.
    ASSERT_TRUE(waitUntil([&] { return timers.pending() == 1; }));
    ASSERT_EQ(::chmod(database.c_str(), 0600), 0);
    timers.advance(timings.storeRetryLongest);
    ASSERT_TRUE(waitUntil([&] { return writable == 1; }));
    EXPECT_EQ(writtenInOrder(database),
              (std::vector<std::string>{"erste@stadtwerke.example", "zweite@stadtwerke.example",
                                        "dritte@stadtwerke.example", "vierte@stadtwerke.example",
                                        "fuenfte@stadtwerke.example"}))
        << "the order was not kept";
    EXPECT_EQ(writes.kept(), 0u);
    // Now written at once.
    writes.write(recipient("sechste@stadtwerke.example", false));
    ASSERT_TRUE(waitUntil([&] { return writtenInOrder(database).size() == 6; }));
    settle(50ms);
    EXPECT_EQ(timers.pending(), 0u) << "tried again with nothing left to write";
}

// The texts of one column of `table`, in the order they were written.
std::vector<std::string> column(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr);
        while (sqlite3_step(query) == SQLITE_ROW)
            values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return values;
}

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) names.push_back(prefix + std::to_string(i));
    return names;
}

// 1050 letters filed while the database is read-only: three writes each (the learning record, the
// note for the index, the index entry), so memory is full at the 1000th. What comes beyond goes
// into the file with what memory held; where the file cannot be written either, it is lost and
// said so. Once the database is writable, everything kept is written in order, each filing with
// the time it was filed, and the documents whose entries were left to their notes are to be
// indexed.
TEST(StoreWritesWhileRefused, BeyondWhatMemoryKeepsTheFileKeepsTheRestOrItIsToldAsLost) {
    if (!withoutFileOverride()) return;
    constexpr int kLetters = 1050;
    const Date start = Date(std::chrono::hours(24 * 20000));
    const struct {
        const char* name;
        bool fileWritable;
        // Writes held in memory at the end of the refusal; the letters then learned; the documents
        // left to their notes; those indexed.
        std::size_t inMemory;
        int learned;
        std::vector<std::string> noted;
        std::vector<std::string> indexed;
    } cases[] = {{"the file beside the database keeps the rest", true, 150, kLetters, numbered("doc-", 1, 1000),
                  numbered("doc-", 1001, kLetters)},
                 {"a file that cannot be written loses the rest, and says so", false, 3000, 1000, {},
                  numbered("doc-", 1, 1000)}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TemporaryFolder temp;
        const auto database = temp / "fildor.sqlite";
        Store(database).history();
        const auto keptFolder = temp.makeFolder("Ablage der Datenbank");
        const auto kept = keptFolder / "fildor-kept-writes.jsonl";
        if (!each.fileWritable) {
            ASSERT_EQ(::chmod(keptFolder.c_str(), 0555), 0);
        }
        ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
        Store store(database);
        QObject context;
        Background background(context, 1, 1);
        ManualTimers timers;
        const AppTimings timings;
        int refused = 0;
        std::vector<bool> writable;
        std::vector<std::size_t> lost;
        StoreWrites writes(
            store, background, timers, timings,
            {[&](StoreWrites::Refusal) { ++refused; }, [&](bool notes) { writable.push_back(notes); },
             [&](std::size_t count) { lost.push_back(count); }},
            kept);

        for (int i = 1; i <= kLetters; ++i) {
            const std::string name = "Brief " + std::to_string(i);
            const std::string id = "doc-" + std::to_string(i);
            writes.write(StoreWrite{StoreWrite::Filing{"Stadtwerke", "Rechnung", "/Ablage/Strom", "", name,
                                                       start + std::chrono::minutes(i)}});
            writes.write(StoreWrite{StoreWrite::Note{PendingIndex{id, "/Ablage/Strom/" + name + ".pdf", "Abschlag",
                                                                  "Stadtwerke", "Rechnung", "", std::nullopt}}});
            writes.write(StoreWrite{StoreWrite::Entry{id, "/Ablage/Strom/" + name + ".pdf", "Abschlag Strom",
                                                      "Stadtwerke", "Rechnung", std::nullopt, std::nullopt}});
        }
        ASSERT_TRUE(waitUntil([&] { return refused == 1 && timers.pending() == 1; }, 60s));
        ASSERT_TRUE(waitUntil([&] { return writes.kept() == each.inMemory; }, 60s));
        EXPECT_EQ(std::filesystem::exists(kept), each.fileWritable);
        if (!each.fileWritable) {
            // The learning record and the note of each of the last 50 letters (an entry would be
            // made again from its note).
            ASSERT_TRUE(waitUntil([&] { return !lost.empty() && lost.back() == 100u; }));
        }

        ASSERT_EQ(::chmod(database.c_str(), 0644), 0);
        timers.advance(timings.storeRetry);
        ASSERT_TRUE(waitUntil([&] { return !writable.empty(); }, 60s)) << "never written";
        const std::vector<std::string> learned = column(database, "SELECT final FROM corrections ORDER BY id");
        EXPECT_EQ(learned, numbered("Brief ", 1, each.learned)) << "lost, or not in order";
        // Filed a minute apart: each learned with the time it was filed, not when it was written.
        const std::vector<HistoryEntry> history = store.history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back().date, start + std::chrono::minutes(1));
        EXPECT_EQ(history.front().date, start + std::chrono::minutes(learned.size()));
        // Beyond memory, the index entries were left to their notes: those notes stay, for the indexing.
        EXPECT_EQ(column(database, "SELECT fileid FROM index_pending ORDER BY rowid"), each.noted);
        EXPECT_EQ(column(database, "SELECT fileid FROM dokumente ORDER BY rowid"), each.indexed);
        if (!each.noted.empty()) {
            EXPECT_TRUE(writable.back()) << "the documents left to their notes are never indexed";
        }
        EXPECT_FALSE(std::filesystem::exists(kept)) << "left behind once written";
        EXPECT_EQ(lost.empty(), each.fileWritable);
        ASSERT_EQ(::chmod(keptFolder.c_str(), 0700), 0);
    }
}

// The store writes of one start on `database`, telling nothing.
struct StartOf {
    explicit StartOf(const std::filesystem::path& database)
        : store(database), background(context, 1, 1),
          writes(store, background, timers, timings,
                 {[](StoreWrites::Refusal) {}, [](bool) {}, [](std::size_t) {}}) {}
    Store store;
    QObject context;
    Background background;
    ManualTimers timers;
    const AppTimings timings;
    StoreWrites writes;
};

// 5 filings refused by a read-only database and 3 000 more kept from a long read-only spell wait
// in the file beside the database. The start that makes them is killed (SIGKILL, a process of its
// own) while it does, then a start makes them to the end: each is learned exactly once, whenever
// the kill came.
TEST(StoreWritesAtTheStart, AKillWhileTheKeptWritesAreMadeLearnsEachOnceAtTheNextStart) {
    constexpr int kEarlier = 3;
    constexpr int kKept = 3005;
    const Date start = Date(std::chrono::hours(24 * 20000));
    const struct {
        const char* name;
        // When the kill comes, given the history's rows made of the kept filings so far.
        std::function<bool(const std::filesystem::path& database, std::int64_t made)> now;
    } cases[] = {
        {"while a write transaction is under way", [](const auto& database, std::int64_t made) {
             return made > 0 || writeLockHeld(database);
         }},
        {"once a third of the kept filings are in the history", [](const auto&, std::int64_t made) {
             return made >= kKept / 3;
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        TemporaryFolder temp;
        const auto database = temp / "fildor.sqlite";
        const auto kept = KeptWritesFile::beside(database);
        {
            Store earlier(database);
            for (int i = 1; i <= kEarlier; ++i)
                ASSERT_TRUE(earlier.recordFiling("Telekom", "Rechnung", "/Ablage/Telefon", "", "Telefon " + std::to_string(i)));
        }
        std::vector<StoreWrite> filings;
        for (int i = 1; i <= kKept; ++i) {
            const std::string name = (i <= 5 ? "Strom " : "Nachtrag ") + std::to_string(i);
            filings.push_back(StoreWrite{StoreWrite::Filing{"Stadtwerke", "Rechnung", "/Ablage/Strom", name, name,
                                                            start + std::chrono::minutes(i)}});
        }
        KeptWritesFile(kept).append(filings);

        const pid_t child = ::fork();
        if (child == 0) {
            // The start, until it is killed.
            StartOf start(database);
            start.writes.start([] {});
            for (;;) ::pause();
        }
        ASSERT_GT(child, 0);
        bool killed = false;
        std::int64_t madeAtTheKill = 0;
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             !killed && std::chrono::steady_clock::now() < deadline;) {
            madeAtTheKill = queryNumber(database, "SELECT COUNT(*) FROM history") - kEarlier;
            if (each.now(database, madeAtTheKill)) killed = ::kill(child, SIGKILL) == 0;
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(killed) << "the moment never came";
        std::cout << "[ KILLED   ] with " << madeAtTheKill << " kept filings in the history, "
                  << (std::filesystem::exists(kept) ? "the file still there" : "the file gone") << "\n";

        {
            StartOf again(database);
            bool started = false;
            again.writes.start([&] { started = true; });
            ASSERT_TRUE(waitUntil([&] { return started; }, 60s));
        }
        const std::int64_t history = queryNumber(database, "SELECT COUNT(*) FROM history") - kEarlier;
        std::cout << "[ AGAIN    ] the history grew by " << history << "\n";
        EXPECT_EQ(history, kKept) << "kept filings learned twice, or lost";
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM corrections"), kEarlier + kKept);
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM corrections WHERE final LIKE 'Strom %'"), 5)
            << "a correction learned twice";
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM (SELECT final FROM corrections GROUP BY final "
                                   "HAVING COUNT(*) > 1)"),
                  0);
        EXPECT_FALSE(std::filesystem::exists(kept)) << "left behind once written";
    }
}

}  // namespace
}  // namespace fildor::testing
