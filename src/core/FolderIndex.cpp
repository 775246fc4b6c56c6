#include "core/FolderIndex.h"

#include <algorithm>
#include <utility>

#include "core/DirectoryListing.h"

namespace fildor {
namespace {

std::filesystem::path rootPath(const std::string& text) {
    std::string path = text;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path);
}

// Whether what is planned for `at` is due: also when it lies further ahead than it can ever be
// planned, which happens only when the wall clock went back.
bool due(std::chrono::system_clock::time_point at, std::chrono::nanoseconds furthest,
         std::chrono::system_clock::time_point now) {
    return now >= at || at - now > furthest;
}

}  // namespace

FolderIndex::FolderIndex(ChangeWatcherFactory watcherFactory, const Clock& clock, Timings timings)
    : watcherFactory_(std::move(watcherFactory)), clock_(clock), timings_(timings),
      rootRetryDelay_(timings.firstRootRetry) {}

FolderIndex::~FolderIndex() {
    // First silence the watcher so no handler posts any more, then end the waiting update; reports
    // still queued schedule nothing.
    worker_.run([this] {
        closing_ = true;
        if (watcher_) watcher_->stop();
        rebuildTask_.request_stop();
    });
    if (rebuildTask_.joinable()) rebuildTask_.join();
    worker_.shutdown();
}

std::vector<FolderProfile> FolderIndex::profiles() {
    return worker_.run([this] { return tree_.profiles(); });
}

std::vector<std::filesystem::path> FolderIndex::roots() {
    return worker_.run([this] { return roots_; });
}

std::uint64_t FolderIndex::publishedScans() {
    return worker_.run([this] { return publishedScans_; });
}

std::uint64_t FolderIndex::wholeScans() {
    return worker_.run([this] { return wholeScans_; });
}

void FolderIndex::setRoots(const std::vector<std::string>& paths) {
    worker_.run([this, paths] {
        roots_.clear();
        for (const auto& path : paths) roots_.push_back(rootPath(path));
        watchRoots();
        requestWholeScan(/*spaced=*/false);
    });
}

void FolderIndex::scheduleRebuild() {
    worker_.run([this] { requestWholeScan(/*spaced=*/false); });
}

void FolderIndex::rebuildNow() {
    worker_.run([this] {
        scanWhole();
        reschedule();
    });
}

void FolderIndex::watchRoots() {
    if (watcher_) {
        watcher_->stop();
        watcher_.reset();
    }
    partUnwatched_ = false;
    pending_.lookAt.reset();
    if (!watcherFactory_) return;
    std::vector<std::string> paths;
    for (const auto& root : roots_) paths.push_back(root.string());
    watcher_ = watcherFactory_(paths, timings_.watchLatency, [this](const std::vector<std::string>& reported) {
        worker_.post([this, reported] { changed(reported); });
    });
    noticeWatchLimit();
}

void FolderIndex::setWatchLimitHandler(std::function<void(WatchShortage)> handler) {
    std::lock_guard lock(limitMutex_);
    limitHandler_ = std::move(handler);
    if (shortage_ && limitHandler_ && !std::exchange(limitTold_, true)) limitHandler_(*shortage_);
}

bool FolderIndex::noticeWatchLimit() {
    if (!watcher_ || partUnwatched_) return false;
    const bool atLimit = watcher_->limitReached();
    if (!atLimit && !watcher_->shareReached()) return false;
    partUnwatched_ = true;
    // From now on the unwatched folders are looked at now and then (the caller schedules).
    if (!pending_.lookAt) planLook();
    std::lock_guard lock(limitMutex_);
    if (!shortage_) shortage_ = atLimit ? WatchShortage::SystemLimit : WatchShortage::OwnShare;
    if (limitHandler_ && !std::exchange(limitTold_, true)) limitHandler_(*shortage_);
    return true;
}

std::chrono::steady_clock::duration FolderIndex::wholeScanSpacing() const {
    return lastWholeScanCost_ * timings_.wholeScanSpacing;
}

std::chrono::steady_clock::duration FolderIndex::lookSpacing() const {
    // No closer than the longest wait of a reported change: a small tree is not looked at all the
    // time.
    return std::max<std::chrono::steady_clock::duration>(lastLookCost_ * timings_.unwatchedLookSpacing,
                                                         timings_.longestWait);
}

void FolderIndex::setUnreadableRootsHandler(std::function<void(const std::vector<UnreadableRoot>&)> handler) {
    std::lock_guard lock(unreadableMutex_);
    unreadableHandler_ = std::move(handler);
    if (!unreadable_.empty() && unreadableHandler_) unreadableHandler_(unreadable_);
}

void FolderIndex::published() {
    ++publishedScans_;
    auto unreadable = tree_.unreadableRoots();
    if (unreadable.empty()) {
        pending_.retryAt.reset();
        rootRetryDelay_ = timings_.firstRootRetry;
    } else if (!pending_.retryAt) {
        pending_.retryAt = clock_.now() + rootRetryDelay_;
    }
    std::lock_guard lock(unreadableMutex_);
    if (unreadable == unreadable_) return;
    unreadable_ = std::move(unreadable);
    if (unreadableHandler_) unreadableHandler_(unreadable_);
}

void FolderIndex::retryUnreadableRoots() {
    pending_.retryAt.reset();
    for (const auto& root : tree_.unreadableRoots()) {
        if (!DirectoryListing::opens(root.path.string())) continue;
        // Its watch may be missing, or sit on what a share mounted since covers: the roots are
        // watched anew and scanned.
        watchRoots();
        scanWhole();
        return;
    }
    rootRetryDelay_ = std::min(rootRetryDelay_ * 2, timings_.longestRootRetry);
    pending_.retryAt = clock_.now() + rootRetryDelay_;
}

void FolderIndex::lookAtUnwatched() {
    pending_.lookAt.reset();
    if (!partUnwatched_ || !watcher_) return;
    const auto start = std::chrono::steady_clock::now();
    const auto changed = tree_.changedUnwatched(
        [this](const std::vector<std::string_view>& folders) { return watcher_->watching(folders); });
    if (!changed.empty()) {
        tree_.relist(changed);
        for (const auto& folder : changed) pending_.folders.erase(folder);
        published();
    }
    lastLookCost_ = std::chrono::steady_clock::now() - start;
    planLook();
}

void FolderIndex::planLook() {
    pending_.lookAt = clock_.now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(lookSpacing());
}

void FolderIndex::requestWholeScan(bool spaced) {
    const TimePoint now = clock_.now();
    // New roots are scanned at once; a scan after lost changes waits for its spacing.
    if (!spaced) {
        pending_.wholeScanNotBefore = {};
    } else if (!pending_.wholeScan) {
        pending_.wholeScanNotBefore =
            lastWholeScanEnd_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(wholeScanSpacing());
    }
    pending_.wholeScan = true;
    pending_.lastChange = now;
    if (!pending_.firstChange) pending_.firstChange = now;
    reschedule();
}

void FolderIndex::changed(const std::vector<std::string>& paths) {
    if (closing_) return;
    const bool firstUnwatched = noticeWatchLimit();
    for (const std::string& path : paths) tree_.touched(path, pending_.folders);
    if (watcher_ && watcher_->takeChangesLost()) {
        requestWholeScan(/*spaced=*/true);
        return;
    }
    // Nothing the index knows was touched (and nothing waits): there is nothing to catch up on, but
    // perhaps a first look at folders just found unwatched to plan.
    if (!pending_.wholeScan && pending_.folders.empty()) {
        if (firstUnwatched) reschedule();
        return;
    }
    const TimePoint now = clock_.now();
    pending_.lastChange = now;
    if (!pending_.firstChange) pending_.firstChange = now;
    reschedule();
}

void FolderIndex::reschedule() {
    if (closing_) return;
    if (rebuildTask_.joinable()) {
        rebuildTask_.request_stop();
        rebuildTask_.join();  // the old task only sleeps or posts; it never waits for this worker
    }
    const TimePoint now = clock_.now();
    std::optional<std::chrono::nanoseconds> wait;
    // Each bounded as well, in case the wall clock jumps back meanwhile.
    const auto waitFor = [&](TimePoint at, std::chrono::nanoseconds longest) {
        const auto time = std::clamp<std::chrono::nanoseconds>(at - now, std::chrono::nanoseconds(0), longest);
        wait = wait ? std::min(*wait, time) : time;
    };
    if (!pending_.wholeScan && pending_.folders.empty()) {
        pending_.firstChange.reset();
    } else {
        // A quiet period after the last change, but never longer than the longest wait after the
        // first.
        TimePoint at =
            std::min(pending_.lastChange + timings_.rebuildDelay, *pending_.firstChange + timings_.longestWait);
        std::chrono::nanoseconds longest =
            std::max<std::chrono::nanoseconds>(timings_.longestWait, timings_.rebuildDelay);
        if (pending_.folders.empty() && pending_.wholeScan) {
            at = std::max(at, pending_.wholeScanNotBefore);
            longest += wholeScanSpacing();
        }
        waitFor(at, longest);
    }
    if (pending_.lookAt) waitFor(*pending_.lookAt, lookSpacing());
    if (pending_.retryAt) waitFor(*pending_.retryAt, timings_.longestRootRetry);
    if (!wait) return;
    rebuildTask_ = std::jthread([this, wait = *wait](std::stop_token stop) {
        clock_.sleepFor(wait, stop);  // waking early on cancellation is no error
        if (stop.stop_requested()) return;
        worker_.post([this, stop] {
            if (!stop.stop_requested()) catchUp();
        });
    });
}

void FolderIndex::catchUp() {
    const TimePoint now = clock_.now();
    if (pending_.retryAt && due(*pending_.retryAt, timings_.longestRootRetry, now)) retryUnreadableRoots();
    if (pending_.lookAt && due(*pending_.lookAt, lookSpacing(), now)) lookAtUnwatched();
    // Changes waiting meanwhile are taken in too, also when their quiet time has not yet passed.
    if (pending_.wholeScan && due(pending_.wholeScanNotBefore, wholeScanSpacing(), now)) {
        scanWhole();
    } else if (!pending_.folders.empty()) {
        tree_.relist(pending_.folders);
        pending_.folders.clear();
        published();
    }
    pending_.firstChange.reset();
    // A whole scan still waiting for its spacing.
    if (pending_.wholeScan) pending_.firstChange = pending_.lastChange = now;
    reschedule();
}

void FolderIndex::scanWhole() {
    const auto start = std::chrono::steady_clock::now();
    tree_ = FolderTree::scan(roots_, kRecentNames);
    lastWholeScanCost_ = std::chrono::steady_clock::now() - start;
    lastWholeScanEnd_ = clock_.now();
    // The scan has seen every change reported before it.
    pending_.wholeScan = false;
    pending_.folders.clear();
    ++wholeScans_;
    published();
    // What goes unwatched is looked at a while after the scan (the caller schedules).
    if (partUnwatched_) planLook();
}

std::vector<FolderProfile> FolderIndex::scan(const std::vector<std::filesystem::path>& roots, std::size_t recent) {
    return FolderTree::scan(roots, recent).profiles();
}

std::vector<std::string> FolderIndex::fileNames(const std::filesystem::path& folder, std::size_t limit) {
    std::vector<std::string> names;
    const auto listing = DirectoryListing::list(folder.string(), false);
    if (!listing) return names;
    for (const auto& entry : listing->entries) {
        if (names.size() >= limit) break;
        if (!entry.isDirectory) names.push_back(entry.name);
    }
    return names;
}

}  // namespace fildor
