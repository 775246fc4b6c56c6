#pragma once
// A recursive inotify watcher: watches every folder below the given paths, gathers the changes for
// a latency and hands the changed paths to a handler on its own background thread. A path that is
// missing (not made yet, deleted, moved away) is waited for at its nearest existing parent folder;
// once it is back it is watched again and everything it holds is reported. Where the system's
// limit of watches is reached, the folders that do not fit stay unwatched, and the watcher says so.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ChangeWatcher.h"

namespace fildor {

class FSWatcher final : public ChangeWatcher {
public:
    static constexpr std::chrono::milliseconds kDefaultLatency{500};

    // Adds an inotify watch as inotify_add_watch does: the watch, or -1 with errno set.
    using AddWatch = std::function<int(int inotifyFd, const char* path, std::uint32_t mask)>;

    // Starts watching at once. No paths, or no inotify instance, give a watcher that never reports.
    // Without `addWatch`, the system's inotify_add_watch.
    FSWatcher(const std::vector<std::string>& paths, std::chrono::milliseconds latency, Handler handler,
              AddWatch addWatch = {});
    explicit FSWatcher(const std::vector<std::string>& paths, Handler handler)
        : FSWatcher(paths, kDefaultLatency, std::move(handler)) {}
    ~FSWatcher() override;

    FSWatcher(const FSWatcher&) = delete;
    FSWatcher& operator=(const FSWatcher&) = delete;

    // Ends the stream and joins its thread, so no handler runs after it returns (called from the
    // handler itself it only ends the stream). Idempotent.
    void stop() override;

    bool limitReached() const override { return limitReached_; }
    bool takeChangesLost() override { return changesLost_.exchange(false); }

    bool isRunning() const;
    // Number of folders (and files given as paths) under watch; parents waited at do not count.
    std::size_t watchCount() const;

    static ChangeWatcherFactory factory();

private:
    // Parent folder watched while given paths below it are missing.
    struct Waiting {
        std::string folder;
        std::vector<std::size_t> roots;  // indices into paths_
    };

    void run(std::stop_token stop);
    // Watches `path` and every folder below; returns the watch of `path` itself, or -1.
    int addTree(const std::string& path, std::vector<std::string>* discovered);
    // Watches the given path `root` when it exists (adding it and all it holds to `found`), else
    // waits for it at its nearest existing parent.
    void watchRoot(std::size_t root, std::vector<std::string>* found);
    void stopWaiting(int wd, std::size_t root);
    void unwatchBelow(const std::string& folder);
    // A folder moved away from where it was watched: its watches would go on reporting under the
    // old names (or from outside the paths) and hold watches for nothing, so they are dropped; a
    // move within the paths watches it again under its new name.
    void onFolderMovedAway(const std::string& folder);
    int addWatch(const std::string& path, std::uint32_t mask);
    // Handles an event of a parent folder waited at (nothing when `wd` is none).
    void onWaitingEvent(int wd, std::uint32_t mask, std::vector<std::string>& found);
    void onRootGone(int wd, std::vector<std::string>& found);
    void closeDescriptors();

    std::vector<std::string> paths_;
    std::vector<int> rootWatches_;                    // per given path: its watch, or -1 while missing
    std::unordered_map<int, Waiting> waiting_;        // touched by the watching thread only
    std::chrono::milliseconds latency_;
    Handler handler_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    AddWatch addWatch_;
    std::atomic<bool> limitReached_{false};
    std::atomic<bool> changesLost_{false};
    mutable std::mutex mutex_;
    std::unordered_map<int, std::string> watches_;
    std::jthread thread_;
};

}  // namespace fildor
