// Moves across file systems killed half-way in a child process, and what the next start's
// recovery makes of the notes they left.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/AppError.h"
#include "platform/MoveJournal.h"
#include "platform/SafeFileMover.h"
#include "support/FaultyFileSystemOps.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystemOps;
using testing::readFile;
using testing::TemporaryFolder;

// A missing folder gives the empty set, so a notes folder that does not exist compares equal to an
// empty one.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Gives each test a fresh source file, a target folder and a journal, plus the means to have a
// move killed. The order of the members matters: the paths are built from temp and the journal
// from notes, so those must be initialised first.
class MoveJournalTest : public ::testing::Test {
protected:
    TemporaryFolder temp;
    fs::path scans = temp.makeFolder("Scans");
    fs::path target = temp.makeFolder("Archiv/Strom");
    // Only named here, not created, unlike the folders above.
    fs::path notes = temp / "data" / "moves";
    fs::path source = temp.writeFile("Scans/scan.pdf", std::string(3 * (1 << 20) + 5, 's'));
    fs::path destination = target / "2025-03-14 Rechnung.pdf";
    MoveJournal journal{notes};

    // Moves across file systems in a child process that `prepare` arranges to be killed.
    void moveKilled(const std::function<void(FaultyFileSystemOps&)>& prepare) {
        // The kill must not take the test with it, so the move runs in a fork. What the child did
        // on disk stays, while its memory is lost, so recovery in the parent can rely on the notes
        // alone.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FaultyFileSystemOps ops;
            ops.crossDevice = true;
            prepare(ops);
            // An exception must not unwind into the child's copy of the test runner. A move that
            // throws or completes ends in a plain exit instead, which the parent reports as not
            // killed.
            try {
                SafeFileMover(ops, &journal).move(source, destination);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Guards against a hook that never fired: the child would then exit by itself, and the
        // recovery checks would say nothing about an interrupted move.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the move was not killed";
    }

    static void withoutUnnamedFiles(FaultyFileSystemOps& ops, std::function<int(const char*, int)> more = {}) {
        // O_TMPFILE consists of several bits and shares one with O_DIRECTORY, so the whole mask is
        // compared; a test for any bit would also refuse plain opens of folders. The extra hook is
        // captured by value because the lambda outlives this call.
        ops.onOpen = [more](const char* path, int flags) {
            if ((flags & O_TMPFILE) == O_TMPFILE) return EOPNOTSUPP;
            return more ? more(path, flags) : 0;
        };
    }
};

TEST_F(MoveJournalTest, AKillBetweenTheFinalNameAndRemovingTheSourceIsFinishedAtTheNextStart) {
    const std::string content = readFile(source);
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed copy" : "hidden partial file");
        // Recovery removed the source in the first round, so the second has to write it again.
        if (!fs::exists(source)) testing::writeFile(source, content);
        for (const auto& name : entries(target)) fs::remove(target / name);
        const std::string sourcePath = source.string();
        moveKilled([&](FaultyFileSystemOps& ops) {
            if (!unnamed) withoutUnnamedFiles(ops);
            // The hook compares paths, so unlinking any other file goes through; only the request
            // to remove the source kills the child.
            ops.onUnlink = [sourcePath](const char* path) {
                if (sourcePath == path) ::raise(SIGKILL);
                return 0;
            };
        });
        // Killed with the document in both places: never lost, but twice.
        ASSERT_EQ(readFile(destination), content);
        ASSERT_EQ(readFile(source), content);

        // Recovery returns 1 here, where it completes a move by removing the source. Clearing away
        // a partial file, as in the next test, counts as 0.
        EXPECT_EQ(journal.recover(), 1);
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(readFile(destination), content);
        EXPECT_EQ(entries(target), std::set<std::string>{destination.filename().string()});
        EXPECT_EQ(entries(notes), std::set<std::string>{});
    }
}

TEST_F(MoveJournalTest, AKillDuringACopyWithAHiddenPartialFileLeavesNothingAfterTheNextStart) {
    const std::string content = readFile(source);
    moveKilled([](FaultyFileSystemOps& ops) {
        withoutUnnamedFiles(ops);
        ops.onRead = [](int reads) {
            // Killing at this point of the copy leaves the hidden file in the target folder, which
            // the assertion below confirms before recovery is tried.
            if (reads == 1) ::raise(SIGKILL);
            return 0;
        };
    });
    ASSERT_EQ(entries(target).size(), 1u) << "no partial file was left to clean up";

    // No move was completed, so the count is 0 although a file is removed; the source is the only
    // whole copy and must stay.
    EXPECT_EQ(journal.recover(), 0);
    EXPECT_EQ(entries(target), std::set<std::string>{});
    EXPECT_EQ(readFile(source), content);
    EXPECT_EQ(entries(notes), std::set<std::string>{});
}

TEST_F(MoveJournalTest, FinishedAndFailedMovesLeaveNoNote) {
    FaultyFileSystemOps ops;
    ops.crossDevice = true;
    ops.onWrite = [] { return ENOSPC; };
    EXPECT_THROW(SafeFileMover(ops, &journal).move(source, destination), AppError);
    EXPECT_EQ(entries(notes), std::set<std::string>{});
    // With the hook cleared the same move succeeds, which also shows that the failed attempt left
    // nothing in its way.
    ops.onWrite = {};
    SafeFileMover(ops, &journal).move(source, destination);
    EXPECT_EQ(entries(notes), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(MoveJournalTest, RecoveryRemovesOnlyWhatAnIdenticalCopyReplaces) {
    struct Case {
        const char* name;
        std::string atSource;  // empty: no file there
        std::string atTarget;
        std::string note;      // written as the note's content
        bool sourceStays;
        bool targetStays;
    };
    // Builds a note as a header line, then the source and the target, each ended by a NUL, then
    // one more NUL. The NULs are appended as single characters because a string literal would be
    // cut at the first one.
    auto note = [&](const fs::path& from, const fs::path& to) {
        return std::string("fildor-move 1\n") + from.string() + '\0' + to.string() + '\0' + '\0';
    };
    // The source may go only in the row where both files could be compared and match, or where it
    // is already gone; these rows cover the opposite cases. The last two have identical files on
    // both sides, yet both stay, because a note that cannot be read in full gives no ground to
    // remove either.
    const Case cases[] = {
        {"another file took the target's name", "Scan", "Fremd", note(source, destination), true, true},
        {"the move had not begun", "Scan", "", note(source, destination), true, false},
        {"the move had finished", "", "Scan", note(source, destination), false, true},
        {"the name claimed by an empty file", "Scan", "", note(source, destination), true, false},
        {"a note that is not ours", "Scan", "Scan", "irgendwas\n", true, true},
        {"a note cut short", "Scan", "Scan", std::string("fildor-move 1\n") + source.string(), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a file that does not exist is no error here, so rows that left nothing behind
        // need no special case.
        fs::remove(source);
        fs::remove(destination);
        if (!c.atSource.empty()) testing::writeFile(source, c.atSource);
        if (!c.atTarget.empty()) testing::writeFile(destination, c.atTarget);
        // An empty atTarget means no file, so this row cannot ask for an empty one through the
        // table and is picked by its name. Renaming the row without changing this line would turn
        // it into a repeat of the row for a move not begun.
        if (std::string(c.name) == "the name claimed by an empty file") testing::writeFile(destination, "");
        fs::create_directories(notes);
        testing::writeFile(notes / "0123456789abcdef.move", c.note);
        // A second file under the .move.new name, with a header but no paths, lies beside the note
        // in every row and has to be gone afterwards too.
        testing::writeFile(notes / "fedcba9876543210.move.new", "fildor-move 1\n");

        journal.recover();
        EXPECT_EQ(fs::exists(source), c.sourceStays);
        EXPECT_EQ(fs::exists(destination), c.targetStays);
        if (c.sourceStays && !c.atSource.empty()) {
            EXPECT_EQ(readFile(source), c.atSource);
        }
        if (c.targetStays && !c.atTarget.empty()) {
            EXPECT_EQ(readFile(destination), c.atTarget);
        }
        // Recovery clears the folder in each row, even of the notes it could not use, so they are
        // not met again at the next start.
        EXPECT_EQ(entries(notes), std::set<std::string>{});
    }
}

}  // namespace
}  // namespace fildor
