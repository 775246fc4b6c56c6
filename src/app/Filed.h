#pragma once
// One completed filing, kept for the list of recent filings and for undo.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include <QUuid>

#include "core/DocFields.h"

namespace fildor {

// Which file a path held at one moment: the device and inode of the filed file, so that undo moves
// back only that file and never one that took its place. A file system hands a freed inode number
// to the next new file at once, so the size and the modification and change times (nanoseconds)
// are compared too: a file written in its place, or changed since, is not the filed file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;

    // The identity of the file at `path` itself (a symbolic link is not followed); absent when it
    // cannot be read.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);
    // The text form used as the search index's key: "device:inode" (the same for the same file
    // after a rename).
    std::string text() const;
    bool operator==(const FileIdentity&) const = default;
};

struct Filed {
    // Every filing makes a new record; two records are the same when their ids are equal.
    QUuid id = QUuid::createUuid();
    // The new file name, extension included.
    std::string name;
    // The folder it was filed into.
    std::filesystem::path folder;
    // The document's new location.
    std::filesystem::path url;
    // Where the document was before filing.
    std::filesystem::path from;
    // When the filing was recorded.
    Date date{};
    // The first proposed recipient at the time of filing.
    std::optional<std::string> email{};
    // The filed file as it was right after the move; absent when it could not be read (undo then
    // refuses, since it cannot tell the file from another).
    std::optional<FileIdentity> identity{};
};

}  // namespace fildor
