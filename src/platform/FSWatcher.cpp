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

constexpr uint32_t kEventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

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

FSWatcher::FSWatcher(const std::vector<std::string>& paths, std::chrono::milliseconds latency, Handler handler)
    : latency_(latency), handler_(std::move(handler)) {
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
    for (const auto& path : paths_) addTree(path, nullptr);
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

ChangeWatcherFactory FSWatcher::factory() {
    return [](const std::vector<std::string>& paths, std::chrono::milliseconds latency, Handler handler) {
        return std::make_unique<FSWatcher>(paths, latency, std::move(handler));
    };
}

void FSWatcher::addTree(const std::string& top, std::vector<std::string>* discovered) {
    // Iterative depth-first walk; symbolic links are never followed below `top`, and a folder that
    // shows up again (a bind mount of an ancestor) is not entered twice.
    std::unordered_set<int> entered;
    std::vector<std::string> pending{top};
    bool isTop = true;
    while (!pending.empty() && !limitReached_) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const uint32_t flags = kEventMask | (isTop ? 0u : (IN_ONLYDIR | IN_DONT_FOLLOW));
        isTop = false;
        const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), flags);
        if (wd < 0) {
            // At the watch limit we keep what fits; other failures skip this folder.
            if (errno == ENOSPC) limitReached_ = true;
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            watches_[wd] = folder;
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
}

void FSWatcher::run(std::stop_token stop) {
    using SteadyClock = std::chrono::steady_clock;
    PathBatch batch;
    std::optional<SteadyClock::time_point> deliverAt;
    alignas(inotify_event) char buffer[64 * 1024];

    while (!stop.stop_requested()) {
        int timeout = -1;
        if (deliverAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deliverAt - SteadyClock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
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
                    if (event->mask & IN_Q_OVERFLOW) {
                        // Events were lost: report the roots as changed and watch any folders we missed.
                        for (const auto& path : paths_) {
                            batch.add(path);
                            addTree(path, nullptr);
                        }
                        continue;
                    }
                    std::string folder;
                    {
                        std::lock_guard lock(mutex_);
                        const auto found = watches_.find(event->wd);
                        if (found == watches_.end()) continue;
                        folder = found->second;
                        if (event->mask & IN_IGNORED) {
                            watches_.erase(found);
                            continue;
                        }
                    }
                    const std::string path = event->len > 0 ? join(folder, event->name) : folder;
                    batch.add(path);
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
