#pragma once
// One look at a path of the scan folder: whether a regular file lies there, which one, whether a
// writer holds it, and on request whether it ends where its format says and what it holds. Every
// call here may block on a share that stops answering: only ever on a worker.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ScanFileDecision.h"
#include "app/ScanFolderProbes.h"

namespace fildor {

ScanObservation observe(const std::filesystem::path& path, const ScanLook& look, const ScanFolderProbes& probes);

// One entry of the scan folder when watching starts.
struct PresentFile {
    std::string name;
    // A regular file's identity; absent for anything else (or one that cannot be read).
    std::optional<FileIdentity> identity;
};

// The folder's entries that the watch may ever take in (an accepted extension, not hidden), each
// read once.
std::vector<PresentFile> presentFiles(const std::string& folder, const ScanFolderProbes& probes);

// Whether the watch looks at `path` at all: a document's extension, and no hidden part.
bool watchable(const std::string& path);

}  // namespace fildor
