/*
 * Reads a file's identity by path or by open descriptor, asking statx first because stat reports
 * no time of birth. Where statx is unavailable, lstat or fstat fills the other fields and bornNs
 * stays 0, which sameFile() treats as unknown. Both ways yield the same device and inode, so
 * text() gives the same key.
 */
#include "app/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace fildor {
namespace {

long long nanoseconds(const statx_timestamp& time) {
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

long long nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000LL + time.tv_nsec;
}

FileIdentity fromStat(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim), 0};
}

// statx at `directory`/`path` with `flags`; nothing when the call itself is missing (an old kernel,
// a sandbox that filters it), so that the caller falls back to stat.
std::optional<std::optional<FileIdentity>> viaStatx(int directory, const char* path, int flags) {
    struct statx info {};
    if (::statx(directory, path, flags, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        if (errno == ENOSYS || errno == EPERM) return std::nullopt;
        // An outer value around an empty inner one: the file itself could not be read (ENOENT,
        // say), so the caller does not fall back.
        return std::optional<FileIdentity>{};
    }
    // statx splits the device number; makedev joins it into the form st_dev has.
    FileIdentity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
                          static_cast<off_t>(info.stx_size), nanoseconds(info.stx_mtime), nanoseconds(info.stx_ctime),
                          0};
    // The mask tells whether the file system supplied the time of birth.
    if (info.stx_mask & STATX_BTIME) identity.bornNs = nanoseconds(info.stx_btime);
    return identity;
}

}  // namespace

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& path) {
    if (auto read = viaStatx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW)) return *read;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return fromStat(info);
}

std::optional<FileIdentity> FileIdentity::ofOpen(int descriptor) {
    // With AT_EMPTY_PATH the empty path means the descriptor itself, whatever its name is now.
    if (auto read = viaStatx(descriptor, "", AT_EMPTY_PATH)) return *read;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) return std::nullopt;
    return fromStat(info);
}

std::string FileIdentity::text() const {
    return std::to_string(static_cast<unsigned long long>(device)) + ":" +
           std::to_string(static_cast<unsigned long long>(inode));
}

}  // namespace fildor
