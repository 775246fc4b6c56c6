#pragma once
// What the scan-folder watch keeps across runs: the files of the scan folder it leaves alone. Those
// are the files present at the first start of all, the scans the person discarded and the files
// Fildor put there itself. A file found at a start that is none of them came during an earlier run
// and was neither filed nor discarded (the run ended first, by a crash, a kill, a power loss or a
// quit with its card still waiting): it is taken in, so that no scan is left unseen.
//
// The record is a small local file (JSON). Names are kept as the bytes they are: a name that is not
// UTF-8 (Latin-1 from an old share) is written as hexadecimal bytes. Nothing here touches the scan
// folder: the watch hands over what its looks found, and the record is written from that alone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>

#include "app/ContentDigest.h"
#include "app/FileIdentity.h"

namespace fildor {

class ScanFolderMemory {
public:
    // A file left alone, told by what its file system keeps stable across mounts: its inode and
    // time of birth where inode numbers last (not its device: a share may be mounted anew with
    // another device number), its size and modification time where they do not.
    struct File {
        ino_t inode = 0;
        // 0 where the file system keeps no time of birth.
        long long bornNs = 0;
        // Absent in records written before they were kept.
        std::optional<off_t> size;
        std::optional<long long> modifiedNs;
        // The person discarded its card; `digest` is what it held when the intake read it.
        bool discarded = false;
        std::optional<ContentDigest> digest;

        static File of(const FileIdentity& identity);
        // Whether the file now at its name may be this one, changed or not: the same inode and
        // birth; where inode numbers do not last (`renumbered`), any file at its name.
        bool sameFile(const FileIdentity& now, bool renumbered) const;
        // Whether the file now at its name is this one, unchanged as far as its file system tells.
        bool is(const FileIdentity& now, bool renumbered) const;
        // This file as the watch keeps it when `now` lies at its name: `now`'s device, inode and
        // birth, with the size and modification time it had when it was left alone.
        FileIdentity as(const FileIdentity& now) const;
        bool operator==(const File&) const = default;
    };
    // Names in the scan folder (their bytes) and the files left alone there.
    using LeftAlone = std::unordered_map<std::string, File>;

    // What a start finds in the record.
    struct Recalled {
        // Absent when nothing was kept for that folder (the first start with it) or the record
        // was damaged.
        std::optional<LeftAlone> leftAlone;
        // statfs's f_type of the folder's file system when the record was written; absent in
        // records written before it was kept.
        std::optional<unsigned long> fileSystemType;
        // Said once for the person: the record was damaged and set aside (or could not be).
        std::optional<std::string> notice;
    };

    // Kept in `file`; an empty path keeps nothing.
    explicit ScanFolderMemory(std::filesystem::path file)
        : file_(std::move(file)), latest_(std::make_shared<Latest>()) {}

    // What was kept for `folder`. A damaged record (cut short, not a record, unreadable, or
    // something other than a file in its place) is set aside beside it under a new name, so that
    // a fresh one can be written, and told in `notice`. Reads and renames the small local file
    // only: on a worker.
    Recalled recall(const std::string& folder) const;
    // Hands over the record of `folder` (on a file system of `fileSystemType`) to be written; the
    // latest handed over is the one written. Cheap: on the main thread.
    void hand(const std::string& folder, const LeftAlone& leftAlone, std::optional<unsigned long> fileSystemType) const;
    // Writes the latest record handed over unless it was written already (`again`: also then, so
    // that the file holds it whatever became of it meanwhile). Writes a small local file and nothing
    // else: on a worker, or at the end on the main thread. False when it could not be written.
    bool writeLatest(bool again = false) const;

    bool keeps() const { return !file_.empty(); }

    // Whether a file system of this type (statfs's f_type) may give a file another inode number at
    // each mount: FUSE hands out node ids in the order names are looked up.
    static bool renumbersInodes(unsigned long fileSystemType);

private:
    // The latest record handed over, shared by every copy (the workers write through copies).
    struct Latest {
        std::mutex mutex;
        std::string text;
        std::uint64_t handed = 0;
        std::uint64_t written = 0;
        // A damaged record that could not be set aside is never written over.
        bool blocked = false;
    };

    std::filesystem::path file_;
    std::shared_ptr<Latest> latest_;
};

}  // namespace fildor
