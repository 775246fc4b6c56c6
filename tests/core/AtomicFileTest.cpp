/*
 * Calls writeFileAtomically on real paths in a fresh temporary folder for each test: plain files,
 * links, link circles and targets that are no regular file. Each test arranges the folder, writes,
 * then checks what is on disk. The number of entries is checked besides the content, because a
 * leftover temporary file shows nowhere else. Failures must arrive as std::system_error with the
 * earlier state still in place.
 */
#include <gtest/gtest.h>

#include <system_error>

#include <sys/stat.h>

#include "core/AtomicFile.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Counts direct entries only, hidden ones included, so a temporary file beside the target raises
// the number by one.
std::size_t entriesIn(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST(AtomicFile, CreatesFoldersAndReplacesWholeContent) {
    TemporaryFolder folder;
    const auto file = folder / "a/b/settings.json";
    writeFileAtomically(file, "first, and longer than the second");
    writeFileAtomically(file, "second");
    EXPECT_EQ(readFile(file), "second");
    EXPECT_EQ(entriesIn(file.parent_path()), 1u);
    // The mask leaves only the permission bits: a folder made on the way must be 0700, open to its
    // owner alone.
    EXPECT_EQ(std::filesystem::status(folder / "a").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST(AtomicFile, FailureLeavesTheOldStateAndNoTemporaryFile) {
    TemporaryFolder folder;
    // A folder in the target's place: the rename fails after the temporary file was written.
    std::filesystem::create_directories(folder / "settings.json" / "inside");
    EXPECT_THROW(writeFileAtomically(folder / "settings.json", "new"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "settings.json" / "inside"));
    EXPECT_EQ(entriesIn(folder.path()), 1u);

    writeFile(folder / "blocker", "old");
    // The parent of the target is a regular file here, so no folder can be made in its place.
    EXPECT_THROW(writeFileAtomically(folder / "blocker" / "x.json", "new"), std::system_error);
    EXPECT_EQ(readFile(folder / "blocker"), "old");
}

TEST(AtomicFile, SymbolicLinkStaysAndItsTargetIsReplaced) {
    TemporaryFolder folder;
    writeFile(folder / "dotfiles/fildor.json", "old");
    std::filesystem::create_directories(folder / "config");
    // A chain: a relative link to an absolute one.
    std::filesystem::create_symlink(folder / "dotfiles/fildor.json", folder / "config/absolute.json");
    // A relative link is resolved from the folder that holds it, here config, and not from the
    // working directory.
    std::filesystem::create_symlink("absolute.json", folder / "config/settings.json");

    writeFileAtomically(folder / "config/settings.json", "new");
    EXPECT_EQ(std::filesystem::read_symlink(folder / "config/settings.json"), "absolute.json");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "config/absolute.json"));
    EXPECT_EQ(readFile(folder / "dotfiles/fildor.json"), "new");
    EXPECT_EQ(entriesIn(folder / "dotfiles"), 1u);
    // Just the two links: the new content belongs in dotfiles.
    EXPECT_EQ(entriesIn(folder / "config"), 2u);
}

TEST(AtomicFile, LinkInACircleFails) {
    TemporaryFolder folder;
    std::filesystem::create_symlink("b", folder / "a");
    std::filesystem::create_symlink("a", folder / "b");
    EXPECT_THROW(writeFileAtomically(folder / "a", "new"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "a"));
}

TEST(AtomicFile, FifoOrFolderBehindALinkIsLeftAlone) {
    TemporaryFolder folder;
    // Nobody reads this FIFO, so an ordinary open for writing would block the test.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(folder / "folder");
    std::filesystem::create_symlink(folder / "fifo", folder / "to-fifo.json");
    std::filesystem::create_symlink("folder", folder / "to-folder.json");
    EXPECT_THROW(writeFileAtomically(folder / "to-fifo.json", "new"), std::system_error);
    EXPECT_THROW(writeFileAtomically(folder / "to-folder.json", "new"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo"));
    EXPECT_EQ(entriesIn(folder / "folder"), 0u);
    // The FIFO, the folder and the two links.
    EXPECT_EQ(entriesIn(folder.path()), 4u);
}

}  // namespace
}  // namespace fildor
