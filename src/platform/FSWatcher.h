#pragma once
// A recursive inotify watcher: watches every folder below the given paths, gathers the changes for
// a latency and hands the changed paths to a handler on its own background thread.

#include <chrono>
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

    // Starts watching at once. No paths, or no inotify instance, give a watcher that never reports.
    FSWatcher(const std::vector<std::string>& paths, std::chrono::milliseconds latency, Handler handler);
    explicit FSWatcher(const std::vector<std::string>& paths, Handler handler)
        : FSWatcher(paths, kDefaultLatency, std::move(handler)) {}
    ~FSWatcher() override;

    FSWatcher(const FSWatcher&) = delete;
    FSWatcher& operator=(const FSWatcher&) = delete;

    // Ends the stream and joins its thread, so no handler runs after it returns (called from the
    // handler itself it only ends the stream). Idempotent.
    void stop() override;

    bool isRunning() const;
    // Number of folders (and files given as paths) under watch.
    std::size_t watchCount() const;

    static ChangeWatcherFactory factory();

private:
    void run(std::stop_token stop);
    void addTree(const std::string& path, std::vector<std::string>* discovered);
    void closeDescriptors();

    std::vector<std::string> paths_;
    std::chrono::milliseconds latency_;
    Handler handler_;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    bool limitReached_ = false;
    mutable std::mutex mutex_;
    std::unordered_map<int, std::string> watches_;
    std::jthread thread_;
};

}  // namespace fildor
