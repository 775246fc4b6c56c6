#pragma once
// Knows every folder below the user's root folders and the newest file names of each, and keeps
// itself current: file-system changes below the roots lead to one rescan after a quiet period.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ChangeWatcher.h"
#include "core/Clock.h"
#include "core/SerialWorker.h"

namespace fildor {

// A folder and the base names (no extension) of its newest files, newest first.
struct FolderProfile {
    std::filesystem::path url;  // absolute path without a trailing separator
    std::vector<std::string> recentNames;
};

class FolderIndex {
public:
    static constexpr std::chrono::milliseconds kRebuildDelay{800};
    static constexpr std::chrono::milliseconds kWatchLatency{500};
    static constexpr std::size_t kRecentNames = 10;
    static constexpr std::size_t kDefaultFileNameLimit = 40;

    // Without a factory the roots are not watched (changes then need rebuildNow or setRoots).
    explicit FolderIndex(ChangeWatcherFactory watcherFactory = {}, const Clock& clock = Clock::system());
    ~FolderIndex();

    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // The result of the last completed scan; waits while a scan runs.
    std::vector<FolderProfile> profiles();
    std::vector<std::filesystem::path> roots();

    // Replaces the roots and their watcher and schedules a rebuild. Nothing is verified.
    void setRoots(const std::vector<std::string>& paths);
    // Cancels a waiting rebuild and schedules a new one over the current roots, kRebuildDelay ahead.
    void scheduleRebuild();
    // Scans the current roots and publishes the result at once.
    void rebuildNow();
    // How many scans have been published so far.
    std::uint64_t publishedScans();

    // Every root's own profile followed by one per folder below it, depth first, folders of one
    // parent in listing order; hidden entries are skipped, packages are listed but not entered,
    // symbolic links are never followed.
    static std::vector<FolderProfile> scan(const std::vector<std::filesystem::path>& roots, std::size_t recent);
    // Up to `limit` file names (with extension) of the folder, in listing order.
    static std::vector<std::string> fileNames(const std::filesystem::path& folder,
                                              std::size_t limit = kDefaultFileNameLimit);

private:
    void scheduleRebuildOnWorker();

    ChangeWatcherFactory watcherFactory_;
    const Clock& clock_;
    std::vector<FolderProfile> profiles_;
    std::vector<std::filesystem::path> roots_;
    std::unique_ptr<ChangeWatcher> watcher_;
    std::jthread rebuildTask_;
    std::uint64_t publishedScans_ = 0;
    SerialWorker worker_;  // last: its thread ends before the members above go away
};

}  // namespace fildor
