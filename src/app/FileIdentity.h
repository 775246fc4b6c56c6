#pragma once
// Which file a path held at one moment: device and inode, with its time of birth where the file
// system reports one, size and modification and change times (nanoseconds). A file system hands a
// freed inode number to the next new file at once (ext4 mostly does), so the time of birth, the
// size and the times are compared too: a file written in its place, or changed since, is not the
// same file.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace fildor {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    // 0 where the file system keeps no time of birth (or does not say it).
    long long bornNs = 0;

    // The identity of the file at `path` itself (a symbolic link is not followed); absent when it
    // cannot be read.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);
    // The identity of the file open as `descriptor`; absent when it cannot be read.
    static std::optional<FileIdentity> ofOpen(int descriptor);
    // The text form used as the search index's key: "device:inode" (the same for the same file
    // after a rename).
    std::string text() const;
    // The same file, whatever was done to it: device and inode, and the time of birth where both
    // have one (another file that got the freed inode number of this one is born later).
    bool sameFile(const FileIdentity& other) const {
        return device == other.device && inode == other.inode &&
               (bornNs == 0 || other.bornNs == 0 || bornNs == other.bornNs);
    }
    // The same file with the same content as far as the file system tells: the same file, size
    // and modification time. The change time is left out: it moves with a rename or a change of
    // permissions, neither of which touches what was read.
    bool sameContent(const FileIdentity& other) const {
        return sameFile(other) && size == other.size && modifiedNs == other.modifiedNs;
    }
    // The same file at the same size whose modification time alone moved (touched, or its time
    // set by a sync client; or rewritten in place): only its bytes tell whether it still holds
    // what was read.
    bool onlyTimesMoved(const FileIdentity& other) const {
        return sameFile(other) && size == other.size && modifiedNs != other.modifiedNs;
    }
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace fildor
