/*
 * Works out how many inotify watches a user can still take by reading /proc. The count goes from
 * the user's processes to their open descriptors, and from each inotify descriptor to its fdinfo
 * lines. What cannot be read adds nothing to the count, while an unreadable limit leaves no result
 * at all.
 */
#include "platform/InotifyWatches.h"

#include <cstring>
#include <fstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fildor::InotifyWatches {
namespace {

// Picks process and descriptor entries out of a /proc listing; "." and ".." and names such as
// "self" fail.
bool isNumber(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

std::size_t watchLines(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("inotify wd:")) ++count;
    }
    return count;
}

}  // namespace

std::optional<std::size_t> limit() {
    std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
    long long value = -1;
    if (!(in >> value) || value < 0) return std::nullopt;
    return static_cast<std::size_t>(value);
}

std::size_t heldByProcess(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(fds)) {
        if (!isNumber(entry->d_name)) continue;
        // readlinkat writes no closing NUL, so one byte is kept back for it. A longer target is
        // cut off, which does no harm: it cannot equal the short name compared below.
        char target[64];
        const ssize_t length =
            ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::strcmp(target, "anon_inode:inotify") != 0) continue;
        count += watchLines(base + "/fdinfo/" + entry->d_name);
    }
    ::closedir(fds);
    return count;
}

std::size_t heldByThisUser() {
    // The kernel counts an instance's watches against the effective user that made it; a process's
    // /proc entry belongs to its effective user.
    const uid_t user = ::geteuid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (!isNumber(entry->d_name)) continue;
        struct stat info {};
        // A process may end between the listing and this call; it is then skipped.
        if (::fstatat(::dirfd(proc), entry->d_name, &info, 0) != 0 || info.st_uid != user) continue;
        count += heldByProcess(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    ::closedir(proc);
    return count;
}

std::optional<std::size_t> halfOfFree() {
    const auto most = limit();
    if (!most) return std::nullopt;
    const std::size_t held = heldByThisUser();
    // The comparison comes first because the subtraction is unsigned and would wrap. A limit of
    // 65536 with 15536 held gives 25000.
    return held >= *most ? 0 : (*most - held) / 2;
}

}  // namespace fildor::InotifyWatches
