// Telling files apart by what they are: the SHA-256 of a file's bytes with the identity it kept
// while it was read, and the time of birth that tells a new file from an old one that had the same
// inode number.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <stop_token>

#include "app/ContentDigest.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

std::string hex(const ContentDigest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest.bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

void moveTimeOn(const fs::path& file) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 5, info.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ContentDigest, TellsFilesByTheirBytesAlone) {
    TemporaryFolder temp;
    const auto first = temp.writeFile("a.pdf", "abc");
    const auto copy = temp.writeFile("b.pdf", "abc");
    const auto other = temp.writeFile("c.pdf", "abd");

    const auto read = ContentDigest::of(first);
    ASSERT_TRUE(read);
    EXPECT_EQ(hex(read->digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") << "SHA-256";
    EXPECT_EQ(read->identity, *FileIdentity::of(first)) << "the identity it was read with";
    EXPECT_EQ(ContentDigest::of(copy)->digest, read->digest) << "another file with the same bytes";
    EXPECT_NE(ContentDigest::of(other)->digest, read->digest) << "the same size, other bytes";

    moveTimeOn(first);
    const auto touched = ContentDigest::of(first);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->digest, read->digest);
    EXPECT_TRUE(read->identity.onlyTimesMoved(touched->identity));
}

// Nothing that is not a regular file is read: a pipe would never answer, a link is not the file.
TEST(ContentDigest, ReadsOnlyRegularFilesAndStopsWhenAsked) {
    TemporaryFolder temp;
    const auto file = temp.writeFile("a.pdf", "abc");
    const auto pipe = temp / "pipe.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto link = temp / "link.pdf";
    fs::create_symlink(file, link);
    for (const fs::path& path : {pipe, link, temp.makeFolder("ordner.pdf"), temp / "fehlt.pdf"})
        EXPECT_FALSE(ContentDigest::of(path)) << path.filename();

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(ContentDigest::of(file, stop.get_token()));
}

// ext4 hands a freed inode number to the next new file at once: deleted and saved again, the new
// file has the old one's number, and only its time of birth tells it is another.
TEST(FileIdentity, AFileSavedAnewIsAnotherEvenUnderTheOldInodeNumber) {
    TemporaryFolder temp;
    const auto file = temp.writeFile("Scan.pdf", "erster Scan!");
    const auto old = FileIdentity::of(file);
    ASSERT_TRUE(old);
    if (old->bornNs == 0) GTEST_SKIP() << temp.path() << ": this file system keeps no time of birth";

    moveTimeOn(file);
    fs::permissions(file, fs::perms::owner_read);
    const auto changed = FileIdentity::of(file);
    EXPECT_TRUE(old->sameFile(*changed)) << "touched and its permissions changed: the same file";
    EXPECT_FALSE(old->sameContent(*changed));
    EXPECT_TRUE(old->onlyTimesMoved(*changed));

    fs::remove(file);
    writeFile(file, "zweiter Scan");  // the same size as the first
    const auto anew = FileIdentity::of(file);
    ASSERT_TRUE(anew);
    EXPECT_FALSE(old->sameFile(*anew)) << (anew->inode == old->inode ? "under the old inode number" : "");
    EXPECT_FALSE(old->sameContent(*anew));
    EXPECT_FALSE(old->onlyTimesMoved(*anew));

    // Where one of the two has no time of birth, device and inode decide as before.
    FileIdentity unknown = *anew;
    unknown.inode = old->inode;
    unknown.bornNs = 0;
    EXPECT_TRUE(old->sameFile(unknown));
}

}  // namespace
}  // namespace fildor
