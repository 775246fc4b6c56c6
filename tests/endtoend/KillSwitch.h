#pragma once
// Sends SIGKILL to a process the moment a file event in one of some folders matches: on a thread
// of its own that waits on inotify, so the kill follows the event within microseconds (the first
// read of a document being copied, a name appearing in a target folder).

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fildor::endtoend {

class KillSwitch {
public:
    struct Event {
        std::filesystem::path folder;
        std::string name;
        uint32_t mask = 0;
    };
    using Trigger = std::function<bool(const Event&)>;

    // Watches `folders` for `mask` (inotify's IN_* bits) and kills `pid` at the first event that
    // `trigger` accepts.
    KillSwitch(pid_t pid, std::vector<std::filesystem::path> folders, uint32_t mask, Trigger trigger);
    ~KillSwitch();
    KillSwitch(const KillSwitch&) = delete;
    KillSwitch& operator=(const KillSwitch&) = delete;

    bool fired() const { return fired_; }
    // The event that fired it.
    Event firedBy() const;

private:
    void run(std::vector<std::pair<int, std::filesystem::path>> watches);

    pid_t pid_;
    Trigger trigger_;
    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> fired_{false};
    mutable std::mutex mutex_;
    Event firedBy_;
    std::thread thread_;
};

}  // namespace fildor::endtoend
