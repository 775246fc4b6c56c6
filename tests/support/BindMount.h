#pragma once
// A bind mount for the length of a test: `target` shows `source`. Making one needs root (or a
// mount namespace of one's own); where the system refuses, `failure()` says why and the test skips.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/mount.h>

namespace fildor::testing {

class BindMount {
public:
    BindMount(const std::filesystem::path& source, const std::filesystem::path& target) : target_(target) {
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            failure_ = std::string("mount --bind refused: ") + std::strerror(errno);
        }
    }
    ~BindMount() {
        if (failure_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    // Empty when the mount is in place.
    const std::string& failure() const { return failure_; }

private:
    std::filesystem::path target_;
    std::string failure_;
};

}  // namespace fildor::testing
