/*
 * Passes each virtual call straight to the C library or the kernel and hands back its return
 * value, with errno left as the call set it.
 */
#include "platform/FileSystemOps.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fildor {

int FileSystemOps::renameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    // Headers that lack RENAME_NOREPLACE get the flag as its number, 1, through the raw system
    // call. syscall() also returns -1 and sets errno, so callers see no difference.
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u));
#endif
}

int FileSystemOps::rename(const char* from, const char* to) { return ::rename(from, to); }

int FileSystemOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t FileSystemOps::read(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }

ssize_t FileSystemOps::write(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }

int FileSystemOps::fsync(int fd) { return ::fsync(fd); }

int FileSystemOps::close(int fd) { return ::close(fd); }

int FileSystemOps::unlink(const char* path) { return ::unlink(path); }

int FileSystemOps::lstat(const char* path, struct stat* info) { return ::lstat(path, info); }

int FileSystemOps::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }

int FileSystemOps::linkOpenFile(int fd, const char* to) {
    // Through /proc: linkat with AT_EMPTY_PATH needs a privilege that a user's program lacks.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link: without AT_SYMLINK_FOLLOW, linkat would try to link that
    // entry itself instead of the open file.
    return ::linkat(AT_FDCWD, path, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

FileSystemOps& FileSystemOps::system() {
    static FileSystemOps ops;
    return ops;
}

}  // namespace fildor
