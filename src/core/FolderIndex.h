#pragma once
// Knows every folder below the user's root folders and the newest file names of each, and keeps
// itself current: after a quiet period following file-system changes below the roots it lists
// again the folders the changes touched (a new folder with everything below it). While changes
// keep coming it still catches up at regular intervals, and it scans everything anew only for new
// roots or when the watcher lost changes, spaced by what the last whole scan cost. While folders
// below the roots go unwatched (the system's limit of watches, or the watcher's share of it), it
// looks at those folders alone now and then, by their time of change, and lists again the ones
// that changed. A root that cannot be read is told, and tried again, less often the longer it
// stays so; once it can be read, the roots are watched anew and scanned.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/ChangeWatcher.h"
#include "core/Clock.h"
#include "core/FolderProfile.h"
#include "core/FolderTree.h"
#include "core/SerialWorker.h"

namespace fildor {

// When the folder index brings its list up to date; tests shorten them.
struct FolderIndexTimings {
    // Quiet time after the last reported change.
    std::chrono::milliseconds rebuildDelay{800};
    // How long the watcher gathers changes before it reports them.
    std::chrono::milliseconds watchLatency{500};
    // While changes keep coming, the longest a reported change waits.
    std::chrono::milliseconds longestWait{30'000};
    // A whole scan after lost changes waits at least this many times as long as the last one took,
    // so that such scans take at most about a tenth of a core.
    int wholeScanSpacing = 10;
    // A look at the unwatched folders waits at least the longest wait, and this many times as long
    // as the last look took, so that keeping them known takes at most half a percent of a core.
    int unwatchedLookSpacing = 200;
    // A root that cannot be read is tried again after this, then after twice as long each time,
    // at most after the longest of these.
    std::chrono::milliseconds firstRootRetry{2'000};
    std::chrono::milliseconds longestRootRetry{30'000};
};

// Why folders below the roots go unwatched.
enum class WatchShortage {
    // The system allows no more watches.
    SystemLimit,
    // The watcher keeps to its share of the watches, leaving the rest to other programs.
    OwnShare,
};

class FolderIndex {
public:
    static constexpr std::chrono::milliseconds kRebuildDelay = FolderIndexTimings{}.rebuildDelay;
    static constexpr std::chrono::milliseconds kWatchLatency = FolderIndexTimings{}.watchLatency;
    static constexpr std::size_t kRecentNames = 10;
    static constexpr std::size_t kDefaultFileNameLimit = 40;

    using Timings = FolderIndexTimings;

    // Without a factory the roots are not watched (changes then need rebuildNow or setRoots).
    explicit FolderIndex(ChangeWatcherFactory watcherFactory = {}, const Clock& clock = Clock::system(),
                         Timings timings = {});
    ~FolderIndex();

    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // The list as of the last completed update; waits while an update runs.
    std::vector<FolderProfile> profiles();
    std::vector<std::filesystem::path> roots();

    // Replaces the roots and their watcher and schedules a whole scan. Nothing is verified.
    void setRoots(const std::vector<std::string>& paths);
    // Schedules a whole scan over the current roots, rebuildDelay ahead (a waiting one is replaced).
    void scheduleRebuild();
    // Scans the current roots and publishes the result at once.
    void rebuildNow();
    // How many lists have been published so far (whole scans and updates).
    std::uint64_t publishedScans();
    // How many of them were whole scans.
    std::uint64_t wholeScans();

    // Told once, on a thread of the index, when the system's limit of file watches, or the
    // watcher's share of them, first keeps folders below the roots from being watched (their
    // changes then wait for the next whole scan), with the reason first met. Told at once when that
    // has happened already. Once this returns with an empty handler, nothing is told.
    void setWatchLimitHandler(std::function<void(WatchShortage)> handler);

    // Told on a thread of the index whenever the roots that cannot be read change (an empty list
    // once all can), and at once when some cannot be read already. Once this returns with an empty
    // handler, nothing is told.
    void setUnreadableRootsHandler(std::function<void(const std::vector<UnreadableRoot>&)> handler);

    // Every root's own profile followed by one per folder below it, depth first, folders of one
    // parent in listing order; hidden entries are skipped, packages are listed but not entered,
    // symbolic links are never followed.
    static std::vector<FolderProfile> scan(const std::vector<std::filesystem::path>& roots, std::size_t recent);
    // Up to `limit` file names (with extension) of the folder, in listing order.
    static std::vector<std::string> fileNames(const std::filesystem::path& folder,
                                              std::size_t limit = kDefaultFileNameLimit);

private:
    using TimePoint = std::chrono::system_clock::time_point;

    // What waits to be done; everything runs on the worker.
    struct Pending {
        bool wholeScan = false;
        // A whole scan after lost changes waits for this.
        TimePoint wholeScanNotBefore{};
        // Folders to list again.
        std::unordered_set<std::string> folders;
        std::optional<TimePoint> firstChange;
        TimePoint lastChange{};
        // The next look at the unwatched folders, and the next try of roots that cannot be read.
        std::optional<TimePoint> lookAt;
        std::optional<TimePoint> retryAt;
    };

    void requestWholeScan(bool spaced);
    void changed(const std::vector<std::string>& paths);
    void reschedule();
    void catchUp();
    void scanWhole();
    // Replaces the watcher by one over the current roots.
    void watchRoots();
    // True when it finds folders unwatched for the first time with this watcher.
    bool noticeWatchLimit();
    void lookAtUnwatched();
    // The next look at the unwatched folders, its spacing ahead.
    void planLook();
    void retryUnreadableRoots();
    // A new list is out: counts it and takes note of the roots it could not read.
    void published();
    std::chrono::steady_clock::duration wholeScanSpacing() const;
    std::chrono::steady_clock::duration lookSpacing() const;

    ChangeWatcherFactory watcherFactory_;
    const Clock& clock_;
    const Timings timings_;
    FolderTree tree_;
    std::vector<std::filesystem::path> roots_;
    std::unique_ptr<ChangeWatcher> watcher_;
    Pending pending_;
    std::chrono::steady_clock::duration lastWholeScanCost_{};
    TimePoint lastWholeScanEnd_{};
    bool closing_ = false;
    // The current watcher leaves folders below the roots unwatched.
    bool partUnwatched_ = false;
    std::jthread rebuildTask_;
    std::uint64_t publishedScans_ = 0;
    std::uint64_t wholeScans_ = 0;
    std::mutex limitMutex_;
    std::optional<WatchShortage> shortage_;
    bool limitTold_ = false;
    std::function<void(WatchShortage)> limitHandler_;
    std::chrono::steady_clock::duration lastLookCost_{};
    std::chrono::milliseconds rootRetryDelay_;
    std::mutex unreadableMutex_;
    std::vector<UnreadableRoot> unreadable_;
    std::function<void(const std::vector<UnreadableRoot>&)> unreadableHandler_;
    SerialWorker worker_;  // last: its thread ends before the members above go away
};

}  // namespace fildor
