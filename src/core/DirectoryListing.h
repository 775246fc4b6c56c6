#pragma once
// Shallow listings of one folder as the folder index needs them: entries in the order the file
// system gives them, hidden entries (names beginning with ".") left out, symbolic links never
// followed (a link counts as a file, never as a folder).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fildor {

struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    // Content-modification time; absent when it was not asked for or could not be read.
    std::optional<std::chrono::system_clock::time_point> modified;
};

struct FolderListing {
    std::vector<DirectoryEntry> entries;
    // The folder's identity on disk, so that a walk can notice a folder it has already entered.
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // The folder's status-change time, read before its entries: any later change of what it holds
    // moves it on.
    std::optional<std::chrono::system_clock::time_point> changed;
};

// A folder's identity and status-change time, as a listing or a look at the folder alone reads it.
struct FolderStamp {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    std::chrono::system_clock::time_point changed{};
    bool operator==(const FolderStamp&) const = default;
};

namespace DirectoryListing {

// The folder's visible entries; absent when the folder is missing, unreadable or not a folder, and
// errno then says why. `withDates` reads each file's modification time (folders get none). With
// `followLink` false a symbolic link in place of the folder is not opened.
std::optional<FolderListing> list(const std::string& folder, bool withDates, bool followLink = true);

// Whether the folder can be opened for listing (a symbolic link to one counts).
bool opens(const std::string& folder);

// The stamp of the folder at `folder` without listing it; absent when it is no folder (a symbolic
// link in its place counts as none unless `followLink`) or cannot be looked at.
std::optional<FolderStamp> stamp(const std::string& folder, bool followLink);

// Folders whose name ends in one of these (compared without regard to ASCII case) are packages:
// they are reported like any folder but never entered.
bool isPackageName(std::string_view name);

// The last path component without its last "." and what follows ("archiv.tar.gz" -> "archiv.tar").
std::string baseName(std::string_view fileName);

}  // namespace DirectoryListing
}  // namespace fildor
