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

}  // namespace

FolderIndex::FolderIndex(ChangeWatcherFactory watcherFactory, const Clock& clock, Timings timings)
    : watcherFactory_(std::move(watcherFactory)), clock_(clock), timings_(timings) {}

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
        if (watcher_) {
            watcher_->stop();
            watcher_.reset();
        }
        partUnwatched_ = false;
        if (watcherFactory_) {
            watcher_ = watcherFactory_(paths, timings_.watchLatency, [this](const std::vector<std::string>& reported) {
                worker_.post([this, reported] { changed(reported); });
            });
            noticeWatchLimit();
        }
        requestWholeScan(/*spaced=*/false);
    });
}

void FolderIndex::scheduleRebuild() {
    worker_.run([this] { requestWholeScan(/*spaced=*/false); });
}

void FolderIndex::rebuildNow() {
    worker_.run([this] {
        scanWhole();
        if (pending_.wholeScan) reschedule();
    });
}

void FolderIndex::setWatchLimitHandler(std::function<void(WatchShortage)> handler) {
    std::lock_guard lock(limitMutex_);
    limitHandler_ = std::move(handler);
    if (shortage_ && limitHandler_ && !std::exchange(limitTold_, true)) limitHandler_(*shortage_);
}

void FolderIndex::noticeWatchLimit() {
    if (!watcher_ || partUnwatched_) return;
    const bool atLimit = watcher_->limitReached();
    if (!atLimit && !watcher_->shareReached()) return;
    partUnwatched_ = true;
    // From now on the unwatched folders reach the list through whole scans, one after another (the
    // caller schedules).
    if (!pending_.wholeScan) awaitWholeScan(/*spaced=*/true);
    std::lock_guard lock(limitMutex_);
    if (!shortage_) shortage_ = atLimit ? WatchShortage::SystemLimit : WatchShortage::OwnShare;
    if (limitHandler_ && !std::exchange(limitTold_, true)) limitHandler_(*shortage_);
}

std::chrono::steady_clock::duration FolderIndex::wholeScanSpacing() const {
    const auto spacing = lastWholeScanCost_ * timings_.wholeScanSpacing;
    // Scans that follow one another for unwatched folders come no closer than the longest wait of
    // a reported change: a small tree is not scanned all the time.
    if (!partUnwatched_) return spacing;
    return std::max<std::chrono::steady_clock::duration>(spacing, timings_.longestWait);
}

void FolderIndex::requestWholeScan(bool spaced) {
    awaitWholeScan(spaced);
    reschedule();
}

void FolderIndex::awaitWholeScan(bool spaced) {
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
}

void FolderIndex::changed(const std::vector<std::string>& paths) {
    if (closing_) return;
    noticeWatchLimit();
    for (const std::string& path : paths) tree_.touched(path, pending_.folders);
    if (watcher_ && watcher_->takeChangesLost()) {
        requestWholeScan(/*spaced=*/true);
        return;
    }
    // Nothing the index knows was touched (and nothing waits): there is nothing to catch up on.
    if (!pending_.wholeScan && pending_.folders.empty()) return;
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
    if (!pending_.wholeScan && pending_.folders.empty()) {
        pending_.firstChange.reset();
        return;
    }
    // A quiet period after the last change, but never longer than the longest wait after the first.
    TimePoint due = std::min(pending_.lastChange + timings_.rebuildDelay, *pending_.firstChange + timings_.longestWait);
    std::chrono::nanoseconds longest = std::max<std::chrono::nanoseconds>(timings_.longestWait, timings_.rebuildDelay);
    if (pending_.folders.empty() && pending_.wholeScan) {
        due = std::max(due, pending_.wholeScanNotBefore);
        longest += wholeScanSpacing();
    }
    // Bounded as well, in case the wall clock jumps back meanwhile.
    const auto wait = std::clamp<std::chrono::nanoseconds>(due - clock_.now(), std::chrono::nanoseconds(0), longest);
    rebuildTask_ = std::jthread([this, wait](std::stop_token stop) {
        clock_.sleepFor(wait, stop);  // waking early on cancellation is no error
        if (stop.stop_requested()) return;
        worker_.post([this, stop] {
            if (!stop.stop_requested()) catchUp();
        });
    });
}

void FolderIndex::catchUp() {
    const TimePoint now = clock_.now();
    // Further off than the spacing itself only when the wall clock went back: then it is due too.
    const auto spacing = wholeScanSpacing();
    const bool spaced = now >= pending_.wholeScanNotBefore || pending_.wholeScanNotBefore - now > spacing;
    if (pending_.wholeScan && spaced) {
        scanWhole();
    } else if (!pending_.folders.empty()) {
        tree_.relist(pending_.folders);
        pending_.folders.clear();
        ++publishedScans_;
    }
    pending_.firstChange.reset();
    // A whole scan still waiting for its spacing.
    if (pending_.wholeScan) {
        pending_.firstChange = pending_.lastChange = now;
        reschedule();
    }
}

void FolderIndex::scanWhole() {
    const auto start = std::chrono::steady_clock::now();
    tree_ = FolderTree::scan(roots_, kRecentNames);
    lastWholeScanCost_ = std::chrono::steady_clock::now() - start;
    lastWholeScanEnd_ = clock_.now();
    // The scan has seen every change reported before it.
    pending_.wholeScan = false;
    pending_.folders.clear();
    ++publishedScans_;
    ++wholeScans_;
    // The next one is scheduled by the caller.
    if (partUnwatched_) awaitWholeScan(/*spaced=*/true);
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
