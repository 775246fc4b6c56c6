/*
 * Checks that reading a small file gives its content only for a regular file within a size limit,
 * and otherwise says at once whether nothing was there or the thing could not be read. Each row
 * builds one kind of entry in a fresh temporary folder, and the shared test body then reads that
 * path. A last test covers a path that leads through a file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/stat.h>

#include "core/RegularFile.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::TemporaryFolder;
using Outcome = RegularFileRead::Outcome;

// Small, so that the rows can hit the bound exactly: 16 bytes are read, 17 are unreadable.
constexpr std::size_t kLimit = 16;

// One row per thing found at the path: how it is made and what reading it gives, at once.
struct EntryCase {
    const char* name;
    // Gets the folder as well as the path, for rows that need a second entry as the target of a
    // link.
    std::function<void(const TemporaryFolder&, const std::filesystem::path&)> make;
    Outcome outcome;
    std::string content;
};

// GoogleTest finds this by its name and uses it in failure messages; otherwise it would print the
// row's raw bytes.
void PrintTo(const EntryCase& row, std::ostream* out) { *out << row.name; }

class RegularFileEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(RegularFileEntries, ReadOnlyWhenARegularFileWithinTheLimit) {
    TemporaryFolder folder;
    const auto path = folder / "settings.json";
    GetParam().make(folder, path);
    const RegularFileRead read = readRegularFile(path, kLimit);
    EXPECT_EQ(read.outcome, GetParam().outcome);
    EXPECT_EQ(read.content, GetParam().content);
}

// Links are followed, so the outcome is that of the target, and a dangling link counts as missing.
// An empty file is read, with empty content. The FIFO and /dev/zero guard against hanging: a plain
// open of a FIFO waits for a writer, and /dev/zero never ends.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RegularFileEntries,
    ::testing::Values(
        EntryCase{"missing", [](const auto&, const auto&) {}, Outcome::missing, ""},
        EntryCase{"link_to_nothing",
                  [](const auto& folder, const auto& path) { std::filesystem::create_symlink(folder / "gone", path); },
                  Outcome::missing, ""},
        EntryCase{"file", [](const auto&, const auto& path) { testing::writeFile(path, "{\"a\": 1}"); }, Outcome::read,
                  "{\"a\": 1}"},
        EntryCase{"empty_file", [](const auto&, const auto& path) { testing::writeFile(path, ""); }, Outcome::read, ""},
        EntryCase{"exactly_the_limit",
                  [](const auto&, const auto& path) { testing::writeFile(path, std::string(kLimit, 'x')); },
                  Outcome::read, std::string(kLimit, 'x')},
        EntryCase{"one_byte_over",
                  [](const auto&, const auto& path) { testing::writeFile(path, std::string(kLimit + 1, 'x')); },
                  Outcome::unreadable, ""},
        EntryCase{"link_to_file",
                  [](const auto& folder, const auto& path) {
                      testing::writeFile(folder / "real.json", "{}");
                      // The relative target is resolved from the link's own folder, not from the
                      // working directory.
                      std::filesystem::create_symlink("real.json", path);
                  },
                  Outcome::read, "{}"},
        EntryCase{"folder", [](const auto&, const auto& path) { std::filesystem::create_directories(path); },
                  Outcome::unreadable, ""},
        EntryCase{"fifo_without_writer", [](const auto&, const auto& path) { ::mkfifo(path.c_str(), 0600); },
                  Outcome::unreadable, ""},
        EntryCase{"link_to_dev_zero",
                  [](const auto&, const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
                  Outcome::unreadable, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Something is in the way here, so the outcome must not be "missing", although no such file
// exists.
TEST(RegularFile, PathThroughAFileIsUnreadable) {
    TemporaryFolder folder;
    testing::writeFile(folder / "blocker", "x");
    EXPECT_EQ(readRegularFile(folder / "blocker" / "settings.json", kLimit).outcome, Outcome::unreadable);
}

}  // namespace
}  // namespace fildor
