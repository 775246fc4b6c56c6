#pragma once
// Watches the scan folder and takes in what settles there: a new file with an accepted extension,
// outside any hidden folder, is read once per poll until two readings give the same non-zero size
// and no process holds it open for writing any more (at most a fixed number of readings), then
// handed to the inbox. Only regular files count; a pipe, socket, device or symbolic link is marked
// and never opened. Every path is followed at most once per run, and the files already there when
// watching starts are never taken in, nor the files Fildor itself put into place. A file that a
// writer still held open when the readings gave up is followed again once it is reported after
// the writer closed it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/AppSettings.h"
#include "app/AppTimings.h"
#include "app/Background.h"
#include "app/MainTimers.h"
#include "core/ChangeWatcher.h"

namespace fildor {

class ScanWatch {
public:
    using Ingest = std::function<void(const std::filesystem::path&)>;

    ScanWatch(AppSettings& settings, ChangeWatcherFactory factory, MainTimers& timers, Background& background,
              const AppTimings& timings, Ingest ingest);
    ~ScanWatch();

    ScanWatch(const ScanWatch&) = delete;
    ScanWatch& operator=(const ScanWatch&) = delete;

    // Stops the current watcher; with watching on, marks the folder's present entries and
    // watches it (the folder is created first when missing).
    void restart();
    // Why the scan folder is not watched although watching is on (it is a file, cannot be read or
    // cannot be made, or the system allows no more watches), in German for the person; nothing
    // while the watch works or is off.
    const std::optional<std::string>& problem() const { return problem_; }
    // A path the watch must never take in (a file that undo put back).
    void markSeen(const std::string& path);
    // A file Fildor moved or copied into place itself (a filed document, when the archive lies in
    // the scan folder): never taken in, also when its readings began before it was marked.
    void markPlaced(const std::string& path);
    bool seen(const std::string& path) const { return seen_.count(path) > 0; }
    // One reported path, on the main thread.
    void consider(const std::string& path);

    // A file's size for the settle polls: -1 when it cannot be read; -2 when the path is not a
    // regular file (it is then given up at once).
    static std::int64_t regularFileSize(const std::filesystem::path& path);
    // What keeps `folder` from being watched, said for the person; nothing when it can be.
    static std::optional<std::string> unwatchable(const std::string& folder);
    // Said when the system's limit of file watches keeps (part of) the scan folder from being watched.
    static std::string watchLimitReached(const std::string& folder);

private:
    struct Poll {
        std::string path;
        std::int64_t previous = -1;
        int readings = 0;
        // Some reading found the file open for writing.
        bool sawWriter = false;
    };
    void follow(const std::string& path);
    void read(const std::shared_ptr<Poll>& poll);

    AppSettings& settings_;
    ChangeWatcherFactory factory_;
    MainTimers& timers_;
    Background& background_;
    const AppTimings& timings_;
    Ingest ingest_;
    std::unordered_set<std::string> seen_;
    std::unordered_set<std::string> placed_;
    // Given up while a writer still had them open: followed again once the writer is gone.
    std::unordered_set<std::string> awaitingClose_;
    std::unique_ptr<ChangeWatcher> watcher_;
    std::optional<std::string> problem_;
    std::unordered_set<MainTimers::Id> pending_;
};

}  // namespace fildor
