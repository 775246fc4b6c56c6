#include "app/FileWriters.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace fildor {

namespace {

// Not every header names these two.
constexpr std::uint32_t kSmb2Magic = 0xFE534D42;
constexpr std::uint32_t kCifsMagic = 0xFF534D42;

}  // namespace

bool leaseAnswersOn(unsigned long fsType) {
    // The magic numbers are 32 bits; where f_type is a signed word they come sign-extended.
    switch (static_cast<std::uint32_t>(fsType)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case kCifsMagic:
        case kSmb2Magic:
        case FUSE_SUPER_MAGIC:
        case CEPH_SUPER_MAGIC:
        case V9FS_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
        case NCP_SUPER_MAGIC:
            return false;
        default:
            return true;
    }
}

FileWriters writersOf(const std::filesystem::path& path) {
    // Non-blocking: a writer holding a write lease would otherwise keep the open waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == EWOULDBLOCK ? FileWriters::open : FileWriters::unknown;
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) == 0 && !leaseAnswersOn(static_cast<unsigned long>(fileSystem.f_type))) {
        ::close(fd);
        return FileWriters::unknown;
    }
    FileWriters result = FileWriters::none;
    // Should a writer open the file in the moment the lease is held, the kernel signals the holder;
    // SIGIO, the default, would end the program. SIGURG is ignored unless a process asks for it.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) {
        ::close(fd);
        return FileWriters::unknown;
    }
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        result = errno == EAGAIN ? FileWriters::open : FileWriters::unknown;
    }
    ::close(fd);
    return result;
}

}  // namespace fildor
