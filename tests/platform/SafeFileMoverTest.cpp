/*
 * Drives SafeFileMover through plain renames, forced copies and real moves between two file
 * systems, and checks after each what is left on both sides. Where a fault or a particular path is
 * wanted, a FaultyOps is set up first and then handed to the mover: flags pick the path, hooks
 * return an errno to fail a call or change the disk in the middle of the move. Expected failures
 * go through moveError, which turns the thrown AppError into its text, and entries lists the
 * target folder so that a leftover copy shows. The last test checks only the error texts.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "core/AppError.h"
#include "platform/FileSystemOps.h"
#include "platform/SafeFileMover.h"
#include "support/FaultyFileSystemOps.h"
#include "support/OtherFileSystem.h"
#include "support/StallingWriter.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryFolder;

// Compared word for word with the mover's descriptions, so a change of wording there has to be
// made here too.
const std::string kNoSpace = "Auf dem Zieldatenträger ist nicht genug Platz frei.";
const std::string kTargetFolderGone = "Den Zielordner gibt es nicht mehr.";
const std::string kSourceGone = "Die Datei ist nicht mehr an ihrem Ort.";
const std::string kTaken = "Im Zielordner gibt es schon eine Datei mit diesem Namen.";

using FaultyOps = testing::FaultyFileSystemOps;

// Hidden names are listed as well, so a dot-named temporary copy cannot go unnoticed. A set makes
// the comparison independent of directory order. Throws when the folder does not exist.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// An empty result means the move went through, so comparing with an expected text also fails when
// no error was thrown. Exceptions of other types pass on to the test.
std::string moveError(FileMover& mover, const fs::path& from, const fs::path& to) {
    try {
        mover.move(from, to);
    } catch (const AppError& error) {
        EXPECT_EQ(error.domain(), SafeFileMover::kErrorDomain);
        return error.description();
    }
    return "";
}

class SafeFileMoverTest : public ::testing::Test {
protected:
    // Must stay the first member: the initialisers below call it, and members are initialised in
    // the order of declaration. Each test gets its own fixture and so its own folder.
    TemporaryFolder temp;
    fs::path scans = temp.makeFolder("Scans");
    fs::path target = temp.makeFolder("Archiv/Strom");
    fs::path source = temp.writeFile("Scans/scan.pdf", "%PDF-1.4 Inhalt");
    // Only a path; no file exists here until a test writes or moves one.
    fs::path destination = target / "2025-03-14 Rechnung.pdf";
};

TEST_F(SafeFileMoverTest, MovesWithinOneFileSystem) {
    SafeFileMover mover;
    mover.move(source, destination);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(destination), "%PDF-1.4 Inhalt");
}

TEST_F(SafeFileMoverTest, NeverReplacesAnExistingFile) {
    testing::writeFile(destination, "schon da");
    // A refused move must change nothing, so the second round starts from the same two files as
    // the first.
    for (bool copying : {false, true}) {
        SCOPED_TRACE(copying ? "copy across file systems" : "rename");
        FaultyOps ops;
        ops.crossDevice = copying;
        SafeFileMover mover(ops);
        EXPECT_EQ(moveError(mover, source, destination), kTaken);
        EXPECT_EQ(readFile(destination), "schon da");
        EXPECT_EQ(readFile(source), "%PDF-1.4 Inhalt");
        EXPECT_EQ(entries(target), std::set<std::string>{destination.filename().string()});
    }
}

TEST_F(SafeFileMoverTest, TellsAMissingSourceFromAMissingTargetFolder) {
    SafeFileMover mover;
    EXPECT_EQ(moveError(mover, scans / "weg.pdf", destination), kSourceGone);
    // Removed only after the first check, so that each call has exactly one thing missing. The
    // system reports ENOENT in both cases; the mover has to find out which side it was.
    fs::remove_all(target);
    EXPECT_EQ(moveError(mover, source, destination), kTargetFolderGone);
    EXPECT_EQ(readFile(source), "%PDF-1.4 Inhalt");
}

TEST_F(SafeFileMoverTest, WithoutRenameNoReplaceClaimsTheNameFirst) {
    FaultyOps ops;
    ops.withoutNoReplace = true;
    SafeFileMover mover(ops);
    mover.move(source, destination);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(destination), "%PDF-1.4 Inhalt");

    // The first move has filled the destination, so this second file meets a taken name on the
    // same fallback path.
    const auto second = temp.writeFile("Scans/zweiter.pdf", "zwei");
    EXPECT_EQ(moveError(mover, second, destination), kTaken);
    EXPECT_EQ(readFile(destination), "%PDF-1.4 Inhalt");
    EXPECT_EQ(readFile(second), "zwei");
}

TEST_F(SafeFileMoverTest, CopyKeepsContentPermissionsAndDateAndLeavesNoTemporaryFile) {
    // 3 MiB and 17 bytes, 3145745 in all: a copy made in blocks of a power of two ends with a
    // partial one.
    const std::string big(3 * (1 << 20) + 17, 'x');
    testing::writeFile(source, big);
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    // Set after the content is written, since writing would renew the modification time. The
    // second entry of the array is the modification time; the first is the access time.
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);

    FaultyOps ops;
    ops.crossDevice = true;
    SafeFileMover(ops).move(source, destination);

    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readFile(destination), big);
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The mask drops the file type bits. 0640 is owner read and write plus group read; a file
    // simply created with 0666 under the usual umask 022 would show 0644 and fail here.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(entries(target), std::set<std::string>{destination.filename().string()});
}

// Each failure of the copy path leaves the source as it was and nothing in the target folder.
TEST_F(SafeFileMoverTest, FailedCopyLeavesTheSourceAndNoPartialFile) {
    struct Case {
        const char* name;
        // Takes the target folder as an argument because the loop below makes a new one for each
        // case.
        std::function<void(FaultyOps&, const fs::path& targetFolder)> inject;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"disk full while writing", [](FaultyOps& ops, const fs::path&) { ops.onWrite = [] { return ENOSPC; }; },
         kNoSpace},
        {"quota exceeded on sync", [](FaultyOps& ops, const fs::path&) { ops.onFsync = [] { return EDQUOT; }; },
         "Das Speicherkontingent auf dem Zieldatenträger ist erschöpft."},
        {"read error in the middle",
         [](FaultyOps& ops, const fs::path&) { ops.onRead = [](int reads) { return reads >= 1 ? EIO : 0; }; },
         "Beim Lesen oder Schreiben ist ein Ein-/Ausgabefehler aufgetreten."},
        {"target folder removed before the copy starts",
         [](FaultyOps& ops, const fs::path& folder) {
             ops.onOpen = [folder](const char*, int flags) {
                 // Matches opens that create a file, named or unnamed, so opening the source for
                 // reading leaves the folder alone. O_TMPFILE contains the O_DIRECTORY bit, so all
                 // its bits must be compared; a bare & would also match the opening of a
                 // directory.
                 if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) fs::remove_all(folder);
                 return 0;
             };
         },
         kTargetFolderGone},
        {"the name taken during the copy",
         [](FaultyOps& ops, const fs::path& folder) {
             ops.onFsync = [folder] {
                 // The hook can run more than once; the check keeps it from writing again over a
                 // name that is already there.
                 if (!fs::exists(folder / "2025-03-14 Rechnung.pdf")) {
                     testing::writeFile(folder / "2025-03-14 Rechnung.pdf", "fremd");
                 }
                 return 0;
             };
         },
         kTaken},
        {"source cannot be removed",
         [](FaultyOps& ops, const fs::path&) {
             ops.onUnlink = [](const char* path) {
                 // Only the source's removal fails. Other unlinks go ahead, so the mover can still
                 // take back the copy it made.
                 return fs::path(path).filename() == "scan.pdf" ? EACCES : 0;
             };
         },
         "Keine Berechtigung, die Datei zu verschieben."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case, since one of them deletes its target folder.
        TemporaryFolder here;
        const auto from = here.writeFile("Scans/scan.pdf", std::string((1 << 20) + 5, 's'));
        const auto folder = here.makeFolder("Ziel");
        FaultyOps ops;
        ops.crossDevice = true;
        c.inject(ops, folder);
        SafeFileMover mover(ops);
        EXPECT_EQ(moveError(mover, from, folder / "2025-03-14 Rechnung.pdf"), c.expected);
        EXPECT_EQ(readFile(from), std::string((1 << 20) + 5, 's'));
        // The case that removes the folder leaves nothing to list, and entries would throw.
        if (fs::exists(folder)) {
            for (const auto& name : entries(folder)) {
                // The other program's file is the one thing allowed here; a partial or whole copy
                // would hold 's' bytes and fail.
                EXPECT_EQ(readFile(folder / name), "fremd") << name;
            }
        }
    }
}

// A program killed during a copy leaves nothing in the target folder: the copy has no name until
// it is whole. Without unnamed files (a file system that has none) the hidden copy still works.
TEST_F(SafeFileMoverTest, AKillDuringTheCopyLeavesNothingInTheTargetFolder) {
    const std::string big(3 * (1 << 20), 'k');
    testing::writeFile(source, big);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FaultyOps ops;
        ops.crossDevice = true;
        ops.onRead = [](int reads) {
            // SIGKILL cannot be caught, so no destructor or cleanup runs in the child and the
            // folder shows what a real kill leaves.
            if (reads == 1) ::raise(SIGKILL);
            return 0;
        };
        // No exception may reach the test framework inside the child. It leaves by _exit, which
        // skips destructors; otherwise the child's copy of the fixture could delete the folder the
        // parent still checks.
        try {
            SafeFileMover(ops).move(source, destination);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that finished the move, or failed in it, exits normally and is caught here; without
    // this the checks below would say nothing about a kill.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was not under way";
    EXPECT_EQ(entries(target), std::set<std::string>{});
    EXPECT_EQ(readFile(source), big);

    FaultyOps ops;
    ops.crossDevice = true;
    // Refuses just the unnamed file, so the mover has to fall back to a named one. The source is
    // still whole after the kill and serves again.
    ops.onOpen = [](const char*, int flags) { return (flags & O_TMPFILE) == O_TMPFILE ? EOPNOTSUPP : 0; };
    SafeFileMover(ops).move(source, destination);
    EXPECT_EQ(readFile(destination), big);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(entries(target), std::set<std::string>{destination.filename().string()});
}

TEST(SafeFileMoverAcrossFileSystems, MovesFromSharedMemoryIntoTheWorkFolder) {
    TemporaryFolder work;
    const testing::FolderOnAnotherFileSystem other(work.path());
    if (!other.path()) GTEST_SKIP() << "/dev/shm and " << work.path() << " are not two writable file systems here";
    const std::string pattern = other.path()->string();
    const fs::path from = fs::path(pattern) / "scan.pdf";
    testing::writeFile(from, "über Dateisysteme");
    const fs::path to = work / "Rechnung.pdf";

    // No injected operations here: the boundary between the file systems is real.
    SafeFileMover mover;
    mover.move(from, to);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readFile(to), "über Dateisysteme");
    EXPECT_EQ(entries(work.path()), std::set<std::string>{"Rechnung.pdf"});

    // And back, onto a name that is taken there: refused, nothing replaced, nothing left behind.
    testing::writeFile(from, "anderes");
    EXPECT_EQ(moveError(mover, to, from), kTaken);
    EXPECT_EQ(readFile(from), "anderes");
    EXPECT_EQ(readFile(to), "über Dateisysteme");
    EXPECT_EQ(entries(fs::path(pattern)), std::set<std::string>{"scan.pdf"});
}

// While a copy to another file system runs, a writer that still holds the source open adds the
// rest of the scan, or another file takes the source's name: the source stays whole where it is,
// and no copy is left at the target.
TEST(SafeFileMoverAcrossFileSystems, ASourceThatChangesDuringTheCopyStaysAndTheCopyGoes) {
    TemporaryFolder work;
    const testing::FolderOnAnotherFileSystem other(work.path());
    if (!other.path()) GTEST_SKIP() << "/dev/shm and " << work.path() << " are not two writable file systems here";
    const std::string pattern = other.path()->string();
    const fs::path from = fs::path(pattern) / "scan.pdf";
    const fs::path to = work / "Rechnung.pdf";
    const std::string first(959, 'a'), rest(1918, 'b');

    {
        testing::StallingWriter writer(from, first);
        FaultyOps ops;
        // The copy is whole as far as it goes; the writer goes on before the source is removed.
        ops.onFsync = [&, wrote = false]() mutable {
            // std::exchange returns the old value, so only the first sync appends. A second append
            // would leave 959 + 2 * 1918 = 4795 bytes instead of the 2877 expected below.
            if (!std::exchange(wrote, true)) writer.write(rest);
            return 0;
        };
        SafeFileMover mover(ops);
        EXPECT_EQ(moveError(mover, from, to), SafeFileMover::kChangedDuringCopy);
        // Comes after the refused move, so the writer was still at work on the source throughout
        // it.
        writer.finish();
        EXPECT_EQ(readFile(from), first + rest);
        EXPECT_EQ(entries(work.path()), std::set<std::string>{});
    }

    {
        FaultyOps ops;
        ops.onFsync = [&, replaced = false]() mutable {
            if (!std::exchange(replaced, true)) {
                testing::writeFile(fs::path(pattern) / "neu.pdf", "ein anderer Brief");
                // The rename puts a different file under the source's name in one step, while a
                // descriptor opened earlier still refers to the old one. Removing the source by
                // name now would delete the newcomer.
                fs::rename(fs::path(pattern) / "neu.pdf", from);
            }
            return 0;
        };
        SafeFileMover mover(ops);
        EXPECT_EQ(moveError(mover, from, to), SafeFileMover::kChangedDuringCopy);
        EXPECT_EQ(readFile(from), "ein anderer Brief");
        EXPECT_EQ(entries(work.path()), std::set<std::string>{});
    }

    // Left alone, the file moves.
    SafeFileMover().move(from, to);
    EXPECT_EQ(readFile(to), "ein anderer Brief");
    EXPECT_FALSE(fs::exists(from));
}

// Every failure a user can meet has its own German text, never the numbered fallback.
TEST(SafeFileMoverTexts, EveryUserFacingErrorHasItsOwnText) {
    for (int error : {ENOSPC, EACCES, EPERM, ENOENT, EEXIST, EROFS, EIO, EDQUOT, ENAMETOOLONG, EBUSY, ENOTSUP,
                      ELOOP, EMFILE, ESTALE}) {
        EXPECT_EQ(SafeFileMover::describe(error, false).find("Systemfehler"), std::string::npos) << error;
    }
    // The counter-check: an error without its own text must contain the word, or the loop above
    // would pass even if the fallback were worded differently.
    EXPECT_NE(SafeFileMover::describe(EXFULL, false).find("Systemfehler"), std::string::npos);
}

}  // namespace
}  // namespace fildor
