#pragma once
// A folder shown a second time through a FUSE file system (bindfs), as a share is: what is written
// beneath it, or through it by another process, passes no lease and no inotify watch of the mount.
// Unmounted when it goes away. Only where /dev/fuse, bindfs and fusermount are there.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fildor::testing {

class FuseMount {
public:
    // Why no FUSE mount can be made here; nothing when one can be tried.
    static std::optional<std::string> missing() {
        if (!std::filesystem::exists("/dev/fuse") || std::system("command -v bindfs >/dev/null 2>&1") != 0 ||
            std::system("command -v fusermount >/dev/null 2>&1 || command -v fusermount3 >/dev/null 2>&1") != 0)
            return "a FUSE mount needs /dev/fuse, bindfs and fusermount; not all are installed here";
        return std::nullopt;
    }

    // Shows `beneath` at `at` (both made when missing); mounted() tells whether that worked.
    FuseMount(const std::filesystem::path& beneath, const std::filesystem::path& at) {
        std::filesystem::create_directories(beneath);
        std::filesystem::create_directories(at);
        const std::string command = "bindfs '" + beneath.string() + "' '" + at.string() + "'";
        if (std::system(command.c_str()) == 0) at_ = at;
    }
    ~FuseMount() { unmount(); }

    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return !at_.empty(); }
    // False when the mount stays (then the test should fail).
    bool unmount() {
        if (at_.empty()) return true;
        const std::string quoted = "'" + at_.string() + "'";
        const bool done =
            std::system(("fusermount -u " + quoted + " 2>/dev/null || fusermount3 -u " + quoted).c_str()) == 0;
        if (done) at_.clear();
        return done;
    }

private:
    std::filesystem::path at_;
};

}  // namespace fildor::testing
