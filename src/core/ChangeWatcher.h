#pragma once
// A stream of file-system change reports over a list of paths. The core only knows this interface;
// the Linux implementation (inotify) lives in src/platform.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fildor {

class ChangeWatcher {
public:
    // Receives the changed paths of one delivery; runs on a background thread.
    using Handler = std::function<void(const std::vector<std::string>& paths)>;

    virtual ~ChangeWatcher() = default;

    // Ends the reports; once it returns, the handler is not running and is never called again.
    // Calling it again does nothing.
    virtual void stop() = 0;

    // Whether the system's limit of watches kept some folders below the paths from being watched:
    // their changes go unreported for the rest of the watcher's life. Callable from any thread.
    virtual bool limitReached() const { return false; }
    // Whether the watcher stopped at the share of the system's watches it was given, so that other
    // programs keep theirs: the folders below the paths beyond it go unwatched, as at the limit.
    virtual bool shareReached() const { return false; }
    // Whether each of the given folders is watched, so that changes in it are reported. A watcher
    // that cannot tell says all of them are while it left nothing unwatched, none once it did.
    // Callable from any thread.
    virtual std::vector<bool> watching(const std::vector<std::string_view>& folders) const {
        return std::vector<bool>(folders.size(), !limitReached() && !shareReached());
    }
    // Whether changes went unreported since the last call (the system's queue of events ran
    // over): anything below the paths may have changed. Asking clears it; callable from any thread.
    virtual bool takeChangesLost() { return false; }
};

// Makes a started watcher over `paths` that gathers changes for `latency` before each delivery.
using ChangeWatcherFactory = std::function<std::unique_ptr<ChangeWatcher>(
    const std::vector<std::string>& paths, std::chrono::milliseconds latency, ChangeWatcher::Handler handler)>;

}  // namespace fildor
