/*
 * Lists a single folder, takes its stamp, or judges a name without touching the disk. A listing
 * works through one open descriptor: the folder's identity and change time come from it first,
 * then the entries and, where needed, their details. stamp reads the same identity and time by
 * path, so its result can be compared with that of an earlier listing. No state is kept between
 * calls.
 */
#include "core/DirectoryListing.h"

#include <array>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fildor::DirectoryListing {
namespace {

constexpr std::array<std::string_view, 12> kPackageSuffixes{
    ".app", ".bundle", ".framework", ".plugin", ".kext", ".xpc", ".appex", ".pkg", ".mpkg", ".rtfd",
    ".photoslibrary", ".xcodeproj"};

// Only `text` is lowered, so `suffix` must already be in lower case, as the entries of
// kPackageSuffixes are. "Notes.APP" ends in ".app" by this test.
bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::chrono::system_clock::time_point toTimePoint(const struct timespec& ts) {
    using namespace std::chrono;
    return system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace

bool isPackageName(std::string_view name) {
    for (auto suffix : kPackageSuffixes) {
        // The name must be longer than the suffix: a folder called just ".app" is no package.
        if (name.size() > suffix.size() && endsWithIgnoringAsciiCase(name, suffix)) return true;
    }
    return false;
}

// "scans/brief.pdf" gives "brief", ".profile" stays whole, and a path ending in "/" gives an empty
// string.
std::string baseName(std::string_view fileName) {
    const auto slash = fileName.rfind('/');
    if (slash != std::string_view::npos) fileName = fileName.substr(slash + 1);
    const auto dot = fileName.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return std::string(fileName);
    return std::string(fileName.substr(0, dot));
}

std::optional<FolderListing> list(const std::string& folder, bool withDates, bool followLink) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    FolderListing listing;
    struct stat self {};
    if (::fstat(fd, &self) == 0) {
        listing.device = static_cast<unsigned long long>(self.st_dev);
        listing.inode = static_cast<unsigned long long>(self.st_ino);
        listing.changed = toTimePoint(self.st_ctim);
    }
    // On success the stream takes over `fd`: it stays usable for fstatat below, and closedir
    // closes it. On failure it is still ours to close, with errno preserved for the caller.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    auto& entries = listing.entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // This also drops "." and "..", which readdir reports too.
        if (name.empty() || name.front() == '.') continue;
        DirectoryEntry item;
        item.name = std::string(name);
        bool needStat = withDates;
        switch (entry->d_type) {
            // Folders get no date: nothing to read for them.
            case DT_DIR:
                item.isDirectory = true;
                needStat = false;
                break;
            // Some file systems do not report the type, so it has to be read even when no dates
            // are wanted.
            case DT_UNKNOWN: needStat = true; break;
            default: break;
        }
        if (needStat) {
            struct stat info {};
            // Looking the name up relative to `fd` stays correct if the folder is renamed
            // meanwhile. When it fails, for instance because the file has just vanished, the entry
            // is still listed, without a date.
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
                item.isDirectory = S_ISDIR(info.st_mode);
                if (withDates && !item.isDirectory) item.modified = toTimePoint(info.st_mtim);
            }
        }
        if (item.isDirectory) item.modified.reset();
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return listing;
}

bool opens(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<FolderStamp> stamp(const std::string& folder, bool followLink) {
    struct stat info {};
    // lstat describes a link itself, which is not a directory, so the check below turns it away.
    const int result = followLink ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info);
    if (result != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return FolderStamp{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                       toTimePoint(info.st_ctim)};
}

}  // namespace fildor::DirectoryListing
