#pragma once
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/FileSystemOps.h"

namespace fildor::testing {

// The real calls, with faults on request. `crossDevice` makes the source's rename report another
// file system, so the copy path runs within the test folder; `withoutNoReplace` acts like a file
// system that cannot rename without replacing. A hook returns an errno value to fail the call.
class FaultyFileSystemOps : public FileSystemOps {
public:
    bool crossDevice = false;
    bool withoutNoReplace = false;
    std::function<int(const char* path, int flags)> onOpen;
    std::function<int(int reads)> onRead;
    std::function<int()> onWrite;
    std::function<int()> onFsync;
    std::function<int(const char* path)> onUnlink;

    int renameNoReplace(const char* from, const char* to) override {
        if (withoutNoReplace) return failWith(EINVAL);
        if (crossDevice && std::filesystem::path(from).filename().string().rfind(".fildor-move-", 0) != 0) return failWith(EXDEV);
        return FileSystemOps::renameNoReplace(from, to);
    }
    int open(const char* path, int flags, mode_t mode) override {
        if (int error = onOpen ? onOpen(path, flags) : 0) return failWith(error);
        return FileSystemOps::open(path, flags, mode);
    }
    ssize_t read(int fd, void* buffer, size_t size) override {
        if (int error = onRead ? onRead(reads_++) : 0) return failWith(error);
        return FileSystemOps::read(fd, buffer, size);
    }
    ssize_t write(int fd, const void* buffer, size_t size) override {
        if (int error = onWrite ? onWrite() : 0) return failWith(error);
        return FileSystemOps::write(fd, buffer, size);
    }
    int fsync(int fd) override {
        if (int error = onFsync ? onFsync() : 0) return failWith(error);
        return FileSystemOps::fsync(fd);
    }
    int unlink(const char* path) override {
        if (int error = onUnlink ? onUnlink(path) : 0) return failWith(error);
        return FileSystemOps::unlink(path);
    }

private:
    static int failWith(int error) {
        errno = error;
        return -1;
    }
    int reads_ = 0;
};

}  // namespace fildor::testing
