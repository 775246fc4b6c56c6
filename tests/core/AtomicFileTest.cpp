#include <gtest/gtest.h>

#include <system_error>

#include "core/AtomicFile.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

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
    EXPECT_THROW(writeFileAtomically(folder / "blocker" / "x.json", "new"), std::system_error);
    EXPECT_EQ(readFile(folder / "blocker"), "old");
}

}  // namespace
}  // namespace fildor
