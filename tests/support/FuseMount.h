#pragma once
// A folder shown a second time through a FUSE file system, as a share is: what is written beneath
// it, or through it by another process, passes no lease and no inotify watch of the mount. bindfs
// passes the inode numbers on; a file system with libfuse's defaults (the tests' own
// fildor_plain_fuse) lists every entry under one number and stats it under its node id.
// Unmounted when it goes away. Only where /dev/fuse, the file system's program and fusermount are.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fildor::testing {

class FuseMount {
public:
    // Why no FUSE mount can be made here; nothing when one can be tried.
    static std::optional<std::string> missing(const std::string& program = "bindfs") {
        if (!std::filesystem::exists("/dev/fuse") ||
            std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) != 0 ||
            std::system("command -v fusermount >/dev/null 2>&1 || command -v fusermount3 >/dev/null 2>&1") != 0)
            return "a FUSE mount needs /dev/fuse, " + program + " and fusermount; not all are here";
        return std::nullopt;
    }

    // Shows `beneath` at `at` (both made when missing) through `program` (called with the two
    // folders and `more` arguments, returning once mounted); mounted() tells whether that worked.
    FuseMount(const std::filesystem::path& beneath, const std::filesystem::path& at,
              const std::string& program = "bindfs", const std::vector<std::string>& more = {}) {
        std::filesystem::create_directories(beneath);
        std::filesystem::create_directories(at);
        std::string command = "'" + program + "' '" + beneath.string() + "' '" + at.string() + "'";
        for (const std::string& argument : more) command += " '" + argument + "'";
        if (std::system(command.c_str()) == 0) at_ = at;
    }
    ~FuseMount() { unmount(); }

    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return !at_.empty(); }
    // False when the mount stays (then the test should fail).
    bool unmount() { return unmountWith("-u"); }

    // Detaches the mount at once, also while calls into it hang (they end once the file system
    // answers or ends); false when it stays.
    bool unmountLazily() { return unmountWith("-u -z"); }

private:
    bool unmountWith(const std::string& options) {
        if (at_.empty()) return true;
        const std::string quoted = "'" + at_.string() + "'";
        const bool done = std::system(("fusermount " + options + " " + quoted + " 2>/dev/null || fusermount3 " +
                                       options + " " + quoted).c_str()) == 0;
        if (done) at_.clear();
        return done;
    }

    std::filesystem::path at_;
};

}  // namespace fildor::testing
