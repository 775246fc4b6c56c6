#pragma once
// The system calls a file move is made of, one virtual function each, so that tests can make any
// one of them fail (a full disk, a folder removed mid-way, a read error in the middle of a copy).
// Each behaves like the call it is named after: -1 with errno set on failure.

#include <sys/stat.h>
#include <sys/types.h>

namespace fildor {

class FileSystemOps {
public:
    virtual ~FileSystemOps() = default;

    // renameat2 with RENAME_NOREPLACE: fails with EEXIST when `to` exists; EINVAL or ENOSYS when
    // the file system or kernel cannot rename without replacing.
    virtual int renameNoReplace(const char* from, const char* to);
    // Plain rename, which replaces `to`.
    virtual int rename(const char* from, const char* to);
    virtual int open(const char* path, int flags, mode_t mode);
    virtual ssize_t read(int fd, void* buffer, size_t size);
    virtual ssize_t write(int fd, const void* buffer, size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int unlink(const char* path);
    virtual int lstat(const char* path, struct stat* info);
    // Gives the unnamed file open as `fd` (made with O_TMPFILE) the name `to`, like linkat; never
    // replaces: EEXIST when `to` exists.
    virtual int linkOpenFile(int fd, const char* to);
    virtual int fstat(int fd, struct stat* info);

    // The process's real calls.
    static FileSystemOps& system();
};

}  // namespace fildor
