#pragma once
// What the scan-folder watch keeps across runs: the files of the scan folder it leaves alone. Those
// are the files present at the first start of all, the scans the person discarded and the files
// Fildor put there itself. A file found at a start that is none of them came during an earlier run
// and was neither filed nor discarded (the run ended first, by a crash, a kill, a power loss or a
// quit with its card still waiting): it is taken in, so that no scan is left unseen.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>

#include "app/FileIdentity.h"

namespace fildor {

class ScanFolderMemory {
public:
    // A file left alone, told by its inode and time of birth (not its device: a share may be
    // mounted anew with another device number).
    struct File {
        ino_t inode = 0;
        // 0 where the file system keeps no time of birth.
        long long bornNs = 0;
        // Whether the file at `name` now is this one.
        bool is(const FileIdentity& now) const {
            return inode == now.inode && (bornNs == 0 || now.bornNs == 0 || bornNs == now.bornNs);
        }
    };
    // Names in the scan folder and the files left alone there; a file not read yet (one discarded
    // or put there during the run) is read when the record is written.
    using LeftAlone = std::unordered_map<std::string, std::optional<File>>;

    // Kept in `file` (JSON); an empty path keeps nothing.
    explicit ScanFolderMemory(std::filesystem::path file) : file_(std::move(file)) {}

    // The files left alone in `folder` at the end of the last run; absent when none were kept for
    // that folder (the first start with it) or the record cannot be read.
    std::optional<LeftAlone> recall(const std::string& folder) const;
    // Replaces the record with `leftAlone` for `folder`, reading the files not read yet (those gone
    // are left out). Reads the scan folder and writes a small local file: on a worker. False when
    // the record could not be written.
    bool keep(const std::string& folder, const LeftAlone& leftAlone) const;

    bool keeps() const { return !file_.empty(); }

private:
    std::filesystem::path file_;
};

}  // namespace fildor
