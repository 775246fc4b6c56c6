// The state's store writes while the database refuses them: kept in order, tried again on the next write and on a timer whose wait doubles up to its longest (one timer at
// a time, none once all is written), and the person told when writes fail and when they work again.

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include <QObject>
#include <gtest/gtest.h>

#include "app/Background.h"
#include "app/StoreWrites.h"
#include "state/StateFakes.h"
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

}  // namespace
}  // namespace fildor::testing
