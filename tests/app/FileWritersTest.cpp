#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "app/FileWriters.h"
#include "support/StallingWriter.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::StallingWriter;
using testing::TemporaryFolder;

struct FileSystemCase {
    const char* name;
    std::uint32_t type;  // statfs's f_type
    bool leaseAnswers;
};

// Local file systems tell a writer by the refused lease; on network and FUSE file systems the lease
// is refused whatever the writers, so there the size readings must decide.
TEST(FileWriters, OnlyLocalFileSystemsAnswerThroughTheLease) {
    const FileSystemCase cases[] = {
        {"ext4", 0xEF53, true},           {"xfs", 0x58465342, true},        {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true},      {"overlayfs", 0x794C7630, true},  {"nfs", 0x6969, false},
        {"cifs", 0xFF534D42, false},      {"smb2", 0xFE534D42, false},      {"smbfs", 0x517B, false},
        {"fuse", 0x65735546, false},      {"ceph", 0x00C36400, false},      {"9p", 0x01021997, false},
        {"afs", 0x5346414F, false},       {"kafs", 0x6B414653, false},      {"coda", 0x73757245, false},
        {"ncp", 0x564C, false},
    };
    for (const FileSystemCase& c : cases) {
        EXPECT_EQ(leaseAnswersOn(c.type), c.leaseAnswers) << c.name;
        // Where f_type is a signed word, the high magic numbers arrive sign-extended.
        const auto signExtended = static_cast<unsigned long>(static_cast<long>(static_cast<std::int32_t>(c.type)));
        EXPECT_EQ(leaseAnswersOn(signExtended), c.leaseAnswers) << c.name << " sign-extended";
    }
}

// On the file systems the tests run on, a writer that holds the file open is still seen.
TEST(FileWriters, ALocalWriterIsSeenUntilItClosesTheFile) {
    TemporaryFolder tmp;
    for (const fs::path& folder : {tmp.path(), fs::path("/dev/shm")}) {
        if (!fs::is_directory(folder)) continue;
        const fs::path file = folder / ("fildor-writers-" + std::to_string(::getpid()) + ".pdf");
        {
            StallingWriter writer(file, "%PDF-1.4 erster Teil");
            EXPECT_EQ(writersOf(file), FileWriters::open) << folder;
            writer.finish(" Ende");
            EXPECT_EQ(writersOf(file), FileWriters::none) << folder;
        }
        fs::remove(file);
        EXPECT_EQ(writersOf(file), FileWriters::unknown) << "a file that is gone";
    }
}

}  // namespace
}  // namespace fildor
