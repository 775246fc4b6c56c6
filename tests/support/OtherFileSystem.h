#pragma once
// A fresh folder in shared memory (/dev/shm) when that is another file system than the work
// folder's, so that moves between the two copy; removed with everything in it at the end. None
// where the machine has no such pair.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace fildor::testing {

class FolderOnAnotherFileSystem {
public:
    explicit FolderOnAnotherFileSystem(const std::filesystem::path& work) {
        const std::filesystem::path shm = "/dev/shm";
        struct stat shmInfo {}, workInfo {};
        if (::stat(shm.c_str(), &shmInfo) != 0 || ::access(shm.c_str(), W_OK) != 0 ||
            ::stat(work.c_str(), &workInfo) != 0 || shmInfo.st_dev == workInfo.st_dev) {
            return;
        }
        std::string pattern = (shm / "fildor-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~FolderOnAnotherFileSystem() {
        std::error_code ignored;
        if (path_) std::filesystem::remove_all(*path_, ignored);
    }
    FolderOnAnotherFileSystem(const FolderOnAnotherFileSystem&) = delete;
    FolderOnAnotherFileSystem& operator=(const FolderOnAnotherFileSystem&) = delete;

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};

}  // namespace fildor::testing
