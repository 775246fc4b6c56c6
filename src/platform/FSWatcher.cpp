#include "platform/FSWatcher.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fildor {
namespace {

// Walks after lost events wait for this many times as long as the last walk took.
constexpr int kWalkSpacing = 10;

constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// A parent folder waited at only needs to say that an entry appeared in it or that it went itself.
constexpr uint32_t kWaitMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The nearest folder above `path` that exists; nothing when none does (a relative path's top).
std::optional<std::string> nearestExistingParent(std::string path) {
    for (;;) {
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) return std::nullopt;
        path.resize(slash == 0 ? 1 : slash);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return path;
        if (path == "/") return std::nullopt;
    }
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (folder.back() == '/' || path[folder.size()] == '/'));
}

std::string join(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool isDirectoryEntry(int dirFd, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat info {};
    return ::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

bool sameFolder(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && S_ISDIR(first.st_mode) &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Adds each path once, in the order first seen.
class PathBatch {
public:
    void add(std::string path) {
        if (seen_.insert(path).second) paths_.push_back(std::move(path));
    }
    bool empty() const { return paths_.empty(); }
    std::vector<std::string> take() {
        seen_.clear();
        return std::exchange(paths_, {});
    }

private:
    std::vector<std::string> paths_;
    std::unordered_set<std::string> seen_;
};

}  // namespace

FSWatcher::FSWatcher(const std::vector<std::string>& paths, std::chrono::milliseconds latency, Handler handler,
                     AddWatch addWatch, std::optional<std::size_t> share)
    : latency_(latency), handler_(std::move(handler)), addWatch_(std::move(addWatch)), share_(share) {
    for (auto path : paths) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (!path.empty()) paths_.push_back(std::move(path));
    }
    if (paths_.empty()) return;
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotifyFd_ < 0 || wakeFd_ < 0) {
        closeDescriptors();
        return;
    }
    rootWatches_.assign(paths_.size(), -1);
    for (std::size_t root = 0; root < paths_.size(); ++root) watchRoot(root, nullptr);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

FSWatcher::~FSWatcher() { stop(); }

void FSWatcher::closeDescriptors() {
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    inotifyFd_ = wakeFd_ = -1;
}

void FSWatcher::stop() {
    if (!thread_.joinable()) {
        if (inotifyFd_ >= 0 || wakeFd_ >= 0) closeDescriptors();
        return;
    }
    thread_.request_stop();
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    if (std::this_thread::get_id() == thread_.get_id()) return;  // the loop ends once the handler returns
    thread_.join();
    closeDescriptors();
    std::lock_guard lock(mutex_);
    watches_.clear();
}

bool FSWatcher::isRunning() const { return thread_.joinable() && !thread_.get_stop_token().stop_requested(); }

std::size_t FSWatcher::watchCount() const {
    std::lock_guard lock(mutex_);
    return watches_.size();
}

std::vector<bool> FSWatcher::watching(const std::vector<std::string_view>& folders) const {
    std::vector<bool> watched(folders.size(), false);
    std::lock_guard lock(mutex_);
    std::unordered_set<std::string_view> names;
    names.reserve(watches_.size());
    for (const auto& [wd, folder] : watches_) names.insert(folder);
    for (std::size_t i = 0; i < folders.size(); ++i) watched[i] = names.count(folders[i]) > 0;
    return watched;
}

int FSWatcher::addWatch(const std::string& path, uint32_t mask) {
    if (share_) {
        std::lock_guard lock(mutex_);
        if (watches_.size() + waiting_.size() >= *share_) {
            shareReached_ = true;
            errno = ENOSPC;
            return -1;
        }
    }
    const int wd =
        addWatch_ ? addWatch_(inotifyFd_, path.c_str(), mask) : ::inotify_add_watch(inotifyFd_, path.c_str(), mask);
    // At the limit we keep what fits; once reached, nothing more is tried.
    if (wd < 0 && errno == ENOSPC) limitReached_ = true;
    return wd;
}

ChangeWatcherFactory FSWatcher::factory(WatchShare share) {
    return [share](const std::vector<std::string>& paths, std::chrono::milliseconds latency, Handler handler) {
        // Asked only now: the watches a watcher made before has freed count as free.
        return std::make_unique<FSWatcher>(paths, latency, std::move(handler), AddWatch{},
                                           share ? share() : std::nullopt);
    };
}

void FSWatcher::watchRoot(std::size_t root, std::vector<std::string>* found) {
    const std::string& path = paths_[root];
    // A few rounds at most: each one ends waiting, or starts again because the path or a folder
    // nearer to it appeared while the parent's watch was being set up.
    bool thereButUnwatched = false;
    for (int round = 0; round < 8 && !full(); ++round) {
        std::vector<std::string> discovered;
        const int wd = addTree(path, found ? &discovered : nullptr);
        if (wd >= 0) {
            rootWatches_[root] = wd;
            if (found) {
                found->push_back(path);
                for (auto& item : discovered) found->push_back(std::move(item));
            }
            return;
        }
        if (exists(path)) {
            // Either it appeared just after the watch was tried (look once more), or it is there
            // but cannot be watched (not readable): then there is nothing to wait for.
            if (std::exchange(thereButUnwatched, true)) return;
            continue;
        }
        const auto parent = nearestExistingParent(path);
        if (!parent) return;
        const int parentWd = addWatch(*parent, kWaitMask);
        if (parentWd < 0) continue;  // the parent went meanwhile (or no room is left): look again
        Waiting& waiting = waiting_[parentWd];
        waiting.folder = *parent;
        if (std::find(waiting.roots.begin(), waiting.roots.end(), root) == waiting.roots.end()) {
            waiting.roots.push_back(root);
        }
        // Whatever appears from now on gives an event; what appeared before the watch is seen here.
        if (!exists(path) && nearestExistingParent(path) == parent) return;
        stopWaiting(parentWd, root);
    }
}

void FSWatcher::stopWaiting(int wd, std::size_t root) {
    const auto found = waiting_.find(wd);
    if (found == waiting_.end()) return;
    auto& roots = found->second.roots;
    roots.erase(std::remove(roots.begin(), roots.end(), root), roots.end());
    if (!roots.empty()) return;
    waiting_.erase(found);
    bool watched = false;
    {
        std::lock_guard lock(mutex_);
        watched = watches_.count(wd) > 0;
    }
    // A folder that is also watched for itself keeps its watch.
    if (!watched) ::inotify_rm_watch(inotifyFd_, wd);
}

void FSWatcher::unwatchBelow(const std::string& folder) {
    std::vector<int> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (isAtOrBelow(it->second, folder)) {
                removed.push_back(it->first);
                it = watches_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int wd : removed) {
        if (!waiting_.count(wd)) ::inotify_rm_watch(inotifyFd_, wd);
    }
}

void FSWatcher::onFolderMovedAway(const std::string& folder) {
    forgetUnreadableBelow(folder);
    // A given path at or below it is followed by its own watch (see onRootGone).
    for (const std::string& path : paths_) {
        if (isAtOrBelow(path, folder)) return;
    }
    unwatchBelow(folder);
}

void FSWatcher::forgetUnreadableBelow(const std::string& folder) {
    for (auto it = unreadable_.lower_bound(folder); it != unreadable_.end() && it->starts_with(folder);) {
        it = isAtOrBelow(*it, folder) ? unreadable_.erase(it) : std::next(it);
    }
}

void FSWatcher::onAttributesChanged(const std::string& folder, std::vector<std::string>& found) {
    // Made readable (by its mode, its owner, or the search right of a folder above): nothing made
    // in it meanwhile gave events, so it is watched now and all it holds is reported.
    std::vector<std::string> retry;
    for (auto it = unreadable_.lower_bound(folder); it != unreadable_.end() && it->starts_with(folder); ++it) {
        if (isAtOrBelow(*it, folder)) retry.push_back(*it);
    }
    for (const std::string& path : retry) {
        unreadable_.erase(path);
        std::vector<std::string> discovered;
        if (addTree(path, &discovered) < 0) continue;  // still refused: addTree noted it again
        found.push_back(path);
        for (auto& item : discovered) found.push_back(std::move(item));
    }
}

void FSWatcher::onWaitingEvent(int wd, uint32_t mask, std::vector<std::string>& found) {
    const auto waiting = waiting_.find(wd);
    if (waiting == waiting_.end()) return;
    if (!(mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) return;
    const std::string folder = waiting->second.folder;
    const std::vector<std::size_t> roots = waiting->second.roots;
    if (mask & IN_IGNORED) waiting_.erase(waiting);  // the parent itself went, and its watch with it
    // Something appeared in the parent, or the parent went: each path waited for there is looked
    // for again, then watched, or waited for at the parent that is now its nearest.
    for (std::size_t root : roots) {
        watchRoot(root, &found);
        if (rootWatches_[root] >= 0 || nearestExistingParent(paths_[root]) != folder) stopWaiting(wd, root);
    }
}

void FSWatcher::onRootGone(int wd, std::vector<std::string>& found) {
    for (std::size_t root = 0; root < paths_.size(); ++root) {
        if (rootWatches_[root] != wd) continue;
        rootWatches_[root] = -1;
        // Moved away, the watches below would report under the old names: they are dropped.
        unwatchBelow(paths_[root]);
        watchRoot(root, &found);
    }
}

int FSWatcher::addTree(const std::string& top, std::vector<std::string>* discovered) {
    // Iterative depth-first walk; symbolic links are never followed below `top`, and a folder that
    // shows up again (a bind mount of an ancestor) is not entered twice.
    std::unordered_set<int> entered;
    std::vector<std::string> pending{top};
    bool isTop = true;
    int topWd = -1;
    while (!pending.empty() && !full()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const uint32_t flags = kEventMask | (isTop ? 0u : (IN_ONLYDIR | IN_DONT_FOLLOW));
        const bool wasTop = std::exchange(isTop, false);
        const int wd = addWatch(folder, flags);
        if (wd < 0) {
            // Without room the loop ends; a folder we may not read is tried again once its mode or
            // owner changes; other failures (it went meanwhile) skip it.
            if (errno == EACCES || errno == EPERM) unreadable_.insert(folder);
            continue;
        }
        if (wasTop) topWd = wd;
        {
            std::lock_guard lock(mutex_);
            // A folder still there under the name it was first watched by (a bind mount shows it
            // twice) keeps that name, as the folder index lists it there, and is not entered again.
            const auto [known, added] = watches_.try_emplace(wd, folder);
            if (!added && known->second != folder) {
                if (sameFolder(known->second, folder)) continue;
                known->second = folder;
            }
        }
        if (!entered.insert(wd).second) continue;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;  // a file given as a path, or a folder we may not read
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            const std::string path = join(folder, entry->d_name);
            if (discovered) discovered->push_back(path);
            // Hidden folders (".git" and the like) are not watched: nothing below them is used.
            if (entry->d_name[0] != '.' && isDirectoryEntry(fd, entry)) children.push_back(path);
        }
        ::closedir(dir);
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
    return topWd;
}

void FSWatcher::run(std::stop_token stop) {
    using SteadyClock = std::chrono::steady_clock;
    PathBatch batch;
    std::optional<SteadyClock::time_point> deliverAt;
    // The walk that watches again what lost events may have left unwatched.
    std::optional<SteadyClock::time_point> walkAt;
    SteadyClock::time_point lastWalkEnd{};
    SteadyClock::duration lastWalkCost{};
    alignas(inotify_event) char buffer[64 * 1024];

    while (!stop.stop_requested()) {
        int timeout = -1;
        for (const auto& at : {deliverAt, walkAt}) {
            if (!at) continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - SteadyClock::now());
            const int wait = static_cast<int>(std::max<long long>(0, left.count()));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (stop.stop_requested()) break;
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0 && (fds[0].revents & POLLIN)) {
            for (;;) {
                const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
                if (length <= 0) break;
                for (ssize_t offset = 0; offset < length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    std::vector<std::string> found;
                    const auto reportFound = [&] {
                        for (auto& item : found) batch.add(std::move(item));
                        found.clear();
                    };
                    if (event->mask & IN_Q_OVERFLOW) {
                        // Events were lost: say so at once; the folders made meanwhile are watched
                        // by a walk over everything, which, where the queue keeps running over, waits
                        // until the walks take at most a tenth of the time.
                        changesLost_ = true;
                        if (!walkAt) walkAt = std::max(SteadyClock::now(), lastWalkEnd + lastWalkCost * kWalkSpacing);
                        continue;
                    }
                    onWaitingEvent(event->wd, event->mask, found);
                    reportFound();
                    std::string folder;
                    {
                        std::lock_guard lock(mutex_);
                        const auto watched = watches_.find(event->wd);
                        if (watched == watches_.end()) continue;
                        folder = watched->second;
                        if (event->mask & IN_IGNORED) watches_.erase(watched);
                    }
                    if (event->mask & IN_IGNORED) {
                        // A given path was deleted (its watch ends with it): wait for it to come back.
                        onRootGone(event->wd, found);
                        reportFound();
                        continue;
                    }
                    if ((event->mask & IN_MOVE_SELF) &&
                        std::find(rootWatches_.begin(), rootWatches_.end(), event->wd) != rootWatches_.end()) {
                        batch.add(folder);
                        onRootGone(event->wd, found);
                        reportFound();
                        continue;
                    }
                    const std::string path = event->len > 0 ? join(folder, event->name) : folder;
                    batch.add(path);
                    if ((event->mask & IN_ISDIR) && (event->mask & IN_MOVED_FROM) && event->len > 0)
                        onFolderMovedAway(path);
                    if ((event->mask & IN_ISDIR) && (event->mask & IN_DELETE) && event->len > 0)
                        forgetUnreadableBelow(path);
                    if ((event->mask & IN_ISDIR) && (event->mask & IN_ATTRIB) && !unreadable_.empty()) {
                        onAttributesChanged(path, found);
                        reportFound();
                    }
                    if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0 &&
                        event->name[0] != '.') {
                        // Watch the new folder at once and report what it already holds, since
                        // anything made before its watch existed gives no event of its own.
                        std::vector<std::string> discovered;
                        addTree(path, &discovered);
                        for (auto& item : discovered) batch.add(std::move(item));
                    }
                }
            }
            if (!batch.empty() && !deliverAt) deliverAt = SteadyClock::now() + latency_;
        }

        if (walkAt && SteadyClock::now() >= *walkAt) {
            walkAt.reset();
            const auto start = SteadyClock::now();
            std::vector<std::string> found;
            for (std::size_t root = 0; root < paths_.size(); ++root) {
                batch.add(paths_[root]);
                if (rootWatches_[root] >= 0) addTree(paths_[root], nullptr);
                else watchRoot(root, &found);
            }
            for (auto& item : found) batch.add(std::move(item));
            lastWalkEnd = SteadyClock::now();
            lastWalkCost = lastWalkEnd - start;
            // Whatever changed before the new watches were in place went unreported too.
            changesLost_ = true;
            if (!deliverAt) deliverAt = lastWalkEnd + latency_;
        }

        if (deliverAt && SteadyClock::now() >= *deliverAt) {
            deliverAt.reset();
            auto paths = batch.take();
            if (!paths.empty() && handler_ && !stop.stop_requested()) {
                try {
                    handler_(paths);
                } catch (...) {
                    // A failing handler must not end the watch.
                }
            }
        }
    }
}

}  // namespace fildor
