#pragma once
// A recursive inotify watcher: watches every folder below the given paths, gathers the changes for
// a latency and hands the changed paths to a handler on its own background thread. A path that is
// missing (not made yet, deleted, moved away) is waited for at its nearest existing parent folder;
// once it is back it is watched again and everything it holds is reported; a folder that could
// not be read is watched, with what it holds, once its mode or owner changes. Where the system's
// limit of watches, or the share of them the watcher was given, is reached, the folders that do
// not fit stay unwatched, and the watcher says so.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

    // How many watches a watcher may hold at most, asked when it is made; nothing: as many as the
    // system allows.
    using WatchShare = std::function<std::optional<std::size_t>()>;

    // Starts watching at once. No paths, or no inotify instance, give a watcher that never reports.
    // Without `addWatch`, the system's inotify_add_watch.
    FSWatcher(const std::vector<std::string>& paths, std::chrono::milliseconds latency, Handler handler,
              AddWatch addWatch = {}, std::optional<std::size_t> share = std::nullopt);
    explicit FSWatcher(const std::vector<std::string>& paths, Handler handler)
        : FSWatcher(paths, kDefaultLatency, std::move(handler)) {}
    ~FSWatcher() override;

    FSWatcher(const FSWatcher&) = delete;
    FSWatcher& operator=(const FSWatcher&) = delete;

    // Ends the stream and joins its thread, so no handler runs after it returns (called from the
    // handler itself it only ends the stream). Idempotent.
    void stop() override;

    bool limitReached() const override { return limitReached_; }
    bool shareReached() const override { return shareReached_; }
    bool takeChangesLost() override { return changesLost_.exchange(false); }
    // The folders with a watch of their own (a parent waited at for a missing path does not count).
    std::vector<bool> watching(const std::vector<std::string_view>& folders) const override;

    bool isRunning() const;
    // Number of folders (and files given as paths) under watch; parents waited at do not count.
    std::size_t watchCount() const;

    // Watchers that each keep to the share `share` gives them when they are made.
    static ChangeWatcherFactory factory(WatchShare share = {});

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
    // Neither the system's limit nor the share leaves room for more watches: nothing more is tried.
    bool full() const { return limitReached_ || shareReached_; }
    // A folder's mode or owner changed: what could not be read at or below it is tried again.
    void onAttributesChanged(const std::string& folder, std::vector<std::string>& found);
    void forgetUnreadableBelow(const std::string& folder);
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
    std::optional<std::size_t> share_;
    std::atomic<bool> limitReached_{false};
    std::atomic<bool> shareReached_{false};
    std::atomic<bool> changesLost_{false};
    mutable std::mutex mutex_;
    std::unordered_map<int, std::string> watches_;
    // Folders whose watch the system refused for want of permission; touched by the watching
    // thread only (and the constructor before it starts).
    std::set<std::string> unreadable_;
    std::jthread thread_;
};

}  // namespace fildor
