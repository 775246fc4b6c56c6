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
};

namespace DirectoryListing {

// The folder's visible entries; absent when the folder is missing, unreadable or not a folder.
// `withDates` reads each file's modification time (folders get none). With `followLink` false a
// symbolic link in place of the folder is not opened.
std::optional<FolderListing> list(const std::string& folder, bool withDates, bool followLink = true);

// Folders whose name ends in one of these (compared without regard to ASCII case) are packages:
// they are reported like any folder but never entered.
bool isPackageName(std::string_view name);

// The last path component without its last "." and what follows ("archiv.tar.gz" -> "archiv.tar").
std::string baseName(std::string_view fileName);

}  // namespace DirectoryListing
}  // namespace fildor
