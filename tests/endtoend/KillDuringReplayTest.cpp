// 5 filings refused by a read-only database and 3 000 more kept from a long read-only spell wait
// beside the database in fildor-kept-writes.jsonl. The program is killed (SIGKILL) while its start
// makes them, then started again: the history holds each of them exactly once, and no correction
// is learned twice, whenever the kill came.

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>

#include "core/KeptWritesFile.h"
#include "endtoend/Person.h"
#include "support/DatabaseProbe.h"
#include "support/QtEventLoop.h"

namespace fildor::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::queryNumber;
using testing::writeLockHeld;

// The 3 000 older filings plus the 5 recent ones. The loop below splits them at kKept - 5, and the
// second moment waits for kKept / 3, which is 1001 rows, so a change here moves both.
constexpr std::int64_t kKept = 3005;

class KillDuringReplay : public PersonAtTheDesktop {};

TEST_F(KillDuringReplay, EachKeptFilingIsLearnedOnceWhenTheStartThatMakesThemIsKilled) {
    // Each entry is asked again and again while the program replays, and the first true answer
    // brings the kill. The first entry also accepts made > 0, because a short transaction can
    // begin and end between two polls without its lock being seen.
    const struct {
        const char* name;
        // Whether the kill comes now, given how many kept filings the history holds.
        std::function<bool(const fs::path& database, std::int64_t made)> now;
    } moments[] = {
        {"while a write transaction is under way",
         [](const fs::path& database, std::int64_t made) { return made > 0 || writeLockHeld(database); }},
        {"once a third of the kept filings are in the history",
         [](const fs::path&, std::int64_t made) { return made >= kKept / 3; }},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        FildorHome home;
        home.prepare(treeFolders(), earlierFilings());
        const fs::path database = home.database();
        const fs::path kept = KeptWritesFile::beside(database);
        // The prepared home already has history rows, so each later count subtracts this baseline
        // to leave just the kept filings.
        const std::int64_t before = queryNumber(database, "SELECT COUNT(*) FROM history");
        ASSERT_GT(before, 0);
        std::vector<StoreWrite> filings;
        // Thirty days back, cut to milliseconds. Adding i seconds gives each filing a time of its
        // own, and even the last, 3005 seconds or about 50 minutes later, stays well in the past.
        const Date filedAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) -
                             std::chrono::hours(24 * 30);
        for (int i = 1; i <= kKept; ++i) {
            // True for i from 3001 to 3005, which become "Abschlag 3001" to "Abschlag 3005"; the
            // others are "Nachtrag 1" to "Nachtrag 3000". The number makes every name unique, so a
            // name found twice in the corrections means a filing was learned twice.
            const bool recent = i > kKept - 5;
            const std::string name = (recent ? "Abschlag " : "Nachtrag ") + std::to_string(i);
            filings.push_back(StoreWrite{StoreWrite::Filing{kStadtwerke, "Rechnung", (home.root() / "Wohnung/Strom").string(),
                                                            name, name, filedAt + std::chrono::seconds(i)}});
        }
        // The file has to be complete before the program starts, since it is the start that makes
        // the kept writes.
        KeptWritesFile(kept).append(filings);

        // Started directly and not with startProgram, which first waits for the bus name and the
        // tray icon; the moment for the kill could pass during that wait.
        auto program = home.start();
        ASSERT_EQ(program->state(), QProcess::Running);
        const pid_t pid = static_cast<pid_t>(program->processId());
        bool killed = false;
        std::int64_t made = 0;
        for (const auto deadline = std::chrono::steady_clock::now() + 60s;
             !killed && program->state() == QProcess::Running && std::chrono::steady_clock::now() < deadline;) {
            made = queryNumber(database, "SELECT COUNT(*) FROM history") - before;
            if (moment.now(database, made)) killed = ::kill(pid, SIGKILL) == 0;
        }
        ASSERT_TRUE(killed) << "the moment never came";
        ASSERT_TRUE(program->waitForFinished(10000));
        EXPECT_EQ(program->exitStatus(), QProcess::CrashExit);
        // Counted anew, because the program kept running between the last poll and the signal, so
        // `made` can be too low.
        const std::int64_t atTheKill = queryNumber(database, "SELECT COUNT(*) FROM history") - before;
        std::cout << "[ KILLED   ] " << moment.name << ": " << atTheKill << " of " << kKept
                  << " kept filings in the history, the file " << (fs::exists(kept) ? "still there" : "gone") << "\n";

        auto again = startProgram(home);
        ASSERT_EQ(again->state(), QProcess::Running);
        // The disappearance of the file is the sign that the replay is over; counting earlier
        // could miss filings still to be made.
        ASSERT_TRUE(testing::processEventsUntil([&] { return !fs::exists(kept); }, 60s))
            << "the kept writes are never made";
        again->terminate();
        ASSERT_TRUE(again->waitForFinished(10000)) << "SIGTERM did not end the program";
        EXPECT_EQ(again->exitCode(), 0);

        const std::int64_t grown = queryNumber(database, "SELECT COUNT(*) FROM history") - before;
        std::cout << "[ AGAIN    ] the history grew by " << grown << " (" << kKept << " kept)\n";
        // Whatever survived the kill must be completed and not repeated: if 1001 rows were in the
        // history, the second start has to add exactly 2004.
        EXPECT_EQ(grown, kKept) << "kept filings learned twice, or lost";
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM corrections WHERE final LIKE 'Abschlag %'"), 5)
            << "a correction learned twice";
        // This covers the "Nachtrag" filings too, without fixing how many corrections they leave:
        // it counts the names that have more than one row.
        EXPECT_EQ(queryNumber(database, "SELECT COUNT(*) FROM (SELECT final FROM corrections GROUP BY final "
                                   "HAVING COUNT(*) > 1)"),
                  0);
        EXPECT_EQ(integrityCheck(database), "ok");
    }
}

}  // namespace
}  // namespace fildor::endtoend
