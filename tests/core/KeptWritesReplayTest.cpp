// The replay of kept writes on a real SQLite file, killed (SIGKILL, in a child process) at each of
// its steps and then run again to the end: every kept filing is learned exactly once, whatever the
// step, also from a file of the earlier version and when the killed run's successor appended to
// the file before the replay could go on. Writes that fail for good are given up alone.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/KeptWritesReplay.h"
#include "core/StoreBatch.h"
#include "support/DatabaseProbe.h"
#include "support/TemporaryFolder.h"
#include "support/WithoutFileOverride.h"

namespace fildor {
namespace {

using testing::queryNumber;
using testing::TemporaryFolder;
using Step = KeptWritesReplay::Step;

const Date kFiled = Date(std::chrono::milliseconds(1'741'943'107'250));
constexpr int kEarlier = 3;
constexpr int kKept = 3005;

StoreWrite filing(const std::string& name, int minute) {
    return StoreWrite{
        StoreWrite::Filing{"Stadtwerke", "Rechnung", "/Ablage/Strom", name, name, kFiled + std::chrono::minutes(minute)}};
}

std::vector<StoreWrite> keptFilings(int from, int count) {
    std::vector<StoreWrite> writes;
    for (int i = from; i < from + count; ++i) writes.push_back(filing("Brief " + std::to_string(i), i));
    return writes;
}

// The kept writes as the earlier version wrote them: its first line without a number of its own.
void writeEarlierFile(const std::filesystem::path& file, const std::vector<StoreWrite>& writes) {
    std::ofstream out(file, std::ios::binary);
    out << R"({"format":"fildor-kept-writes","version":1})" << '\n';
    for (const StoreWrite& write : writes) out << write.toLine() << '\n';
}

// A database with a few earlier filings, and the file of kept writes beside it.
class KeptWritesReplayTest : public ::testing::Test {
protected:
    KeptWritesReplayTest() { learnEarlierFilings(); }

    void learnEarlierFilings() {
        Store store(database);
        for (int i = 0; i < kEarlier; ++i)
            store.recordFiling("Telekom", "Rechnung", "/Ablage/Telefon", "Telefon", "Telefon " + std::to_string(i));
    }

    // Runs the replay in a child process that is killed at the `count`th time it reaches `step`;
    // true when it was.
    bool replayKilledAt(Step step, int count) {
        const pid_t child = ::fork();
        if (child == 0) {
            int reached = 0;
            Store store(database);
            KeptWritesFile file(kept);
            KeptWritesReplay(store, file, [&](Step now) {
                if (now == step && ++reached == count) ::raise(SIGKILL);
            }).run();
            ::_exit(0);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    }

    // A page limit on the store's connection: the database is full once about a third of the kept
    // filings are written.
    static void fillUpAfterAThird(Store& store) {
        Store::Batch batch(store);
        batch.write([](sqlite::Database& db) {
            sqlite::Statement pages(db, "PRAGMA page_count");
            pages.step();
            db.execute("PRAGMA max_page_count = " + std::to_string(pages.integer("page_count") + 40));
        });
        batch.commit();
    }

    KeptWritesReplay::Result replay() {
        Store store(database);
        KeptWritesFile file(kept);
        return KeptWritesReplay(store, file).run();
    }

    // Each filing learned once: as many history rows, and no name among the corrections twice.
    void expectLearnedOnce(int filings) {
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM history"), kEarlier + filings);
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM corrections"), kEarlier + filings);
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM (SELECT final FROM corrections GROUP BY final "
                                   "HAVING COUNT(*) > 1)"),
                  0)
            << "a correction learned twice";
        EXPECT_FALSE(std::filesystem::exists(kept)) << "the file stays once all is made";
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM kept_writes_made"), 0) << "the mark stays";
    }

    TemporaryFolder temp;
    const std::filesystem::path database = temp / "fildor.sqlite";
    const std::filesystem::path kept = KeptWritesFile::beside(database);
};

TEST_F(KeptWritesReplayTest, AKillAtAnyStepOfTheReplayLearnsEachKeptFilingOnce) {
    const struct {
        const char* name;
        Step step;
        int count;
        // The file as the earlier version wrote it.
        bool earlierFile = false;
        // The run after the kill could not write to the database and kept five more filings,
        // appended to the file, before the replay went on.
        bool appendedAfter = false;
    } cases[] = {
        {"at the first write made", Step::writeMade, 1},
        {"with two thirds of the writes made", Step::writeMade, 2000},
        {"before the commit", Step::beforeCommit, 1},
        {"right after the commit", Step::committed, 1},
        {"right after the commit, a file of the earlier version", Step::committed, 1, true},
        {"right after the commit, more appended before the next replay", Step::committed, 1, false, true},
        {"after the file was removed, before the mark was dropped", Step::fileKept, 1},
        {"after the mark was dropped", Step::markDropped, 1},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
        std::filesystem::remove(kept);
        learnEarlierFilings();
        ASSERT_EQ(queryNumber(database, "SELECT COUNT(*) FROM history"), kEarlier);
        if (each.earlierFile) writeEarlierFile(kept, keptFilings(1, kKept));
        else KeptWritesFile(kept).append(keptFilings(1, kKept));

        ASSERT_TRUE(replayKilledAt(each.step, each.count)) << "the step never came";
        int filings = kKept;
        if (each.appendedAfter) {
            KeptWritesFile(kept).append(keptFilings(kKept + 1, 5));
            filings += 5;
        }
        const KeptWritesReplay::Result result = replay();
        EXPECT_EQ(result.failed, 0u);
        EXPECT_EQ(result.unreadable, 0u);
        expectLearnedOnce(filings);
        // Learned in the order kept, with the time each was filed.
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM corrections c JOIN corrections d ON d.id = c.id + 1 "
                                   "WHERE c.id > " + std::to_string(kEarlier) + " AND d.date <= c.date"),
                  0);
    }
}

// The database is full a third of the way through the kept filings. SQLite then gives up the
// whole transaction: nothing of the file is made, it stays as it was, and the refusal is told as a
// full disk. Once there is room, the next replay makes every filing once.
TEST_F(KeptWritesReplayTest, AFullDiskMidwayMakesNothingAndTheNextReplayMakesAllOnce) {
    KeptWritesFile(kept).append(keptFilings(1, kKept));
    const std::string before = KeptWritesFile(kept).text();
    {
        Store store(database);
        fillUpAfterAThird(store);
        KeptWritesFile file(kept);
        const KeptWritesReplay::Result result = KeptWritesReplay(store, file).run();
        EXPECT_EQ(result.written, 0u);
        EXPECT_FALSE(result.emptied);
        EXPECT_TRUE(store.lastWriteRefused());
        EXPECT_TRUE(store.lastWriteFoundDiskFull());
    }
    EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM history"), kEarlier);
    EXPECT_EQ(KeptWritesFile(kept).text(), before);
    EXPECT_EQ(replay().written, static_cast<std::size_t>(kKept));
    expectLearnedOnce(kKept);
}

// A write that fails for good (here a trigger that rejects one name) is undone alone: the writes
// before and after it are made, in the same transaction, and the file goes.
TEST_F(KeptWritesReplayTest, AWriteThatFailsForGoodIsGivenUpAloneTheOthersAreMade) {
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER reject BEFORE INSERT ON corrections WHEN NEW.final = 'Brief 2' "
                               "BEGIN SELECT RAISE(ABORT, 'abgelehnt'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    KeptWritesFile(kept).append(keptFilings(1, 3));
    const KeptWritesReplay::Result result = replay();
    EXPECT_EQ(result.written, 2u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_TRUE(result.emptied);
    // Its history row was undone with its correction.
    expectLearnedOnce(2);
}

// A database that refuses the transaction (a read-only file) makes none of the file's writes; the
// file stays as it was, and is made whole once the database takes writes again.
TEST_F(KeptWritesReplayTest, ARefusedTransactionMakesNothingAndLeavesTheFileAsItWas) {
    if (!testing::withoutFileOverride()) return;
    KeptWritesFile(kept).append(keptFilings(1, 10));
    const std::string before = KeptWritesFile(kept).text();
    ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
    {
        Store store(database);
        KeptWritesFile file(kept);
        const KeptWritesReplay::Result result = KeptWritesReplay(store, file).run();
        EXPECT_EQ(result.written, 0u);
        EXPECT_FALSE(result.emptied);
        EXPECT_TRUE(store.lastWriteRefused());
    }
    EXPECT_EQ(KeptWritesFile(kept).text(), before);
    ASSERT_EQ(::chmod(database.c_str(), 0644), 0);
    EXPECT_EQ(replay().written, 10u);
    expectLearnedOnce(10);
}

}  // namespace
}  // namespace fildor
