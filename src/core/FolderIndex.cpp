#include "core/FolderIndex.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/DirectoryListing.h"

namespace fildor {
namespace {

std::filesystem::path rootPath(const std::string& text) {
    std::string path = text;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path);
}

std::string childPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

FolderProfile profileFrom(const std::string& folder, const std::optional<FolderListing>& listing,
                          std::size_t recent) {
    FolderProfile profile{std::filesystem::path(folder), {}};
    if (!listing || recent == 0) return profile;
    std::vector<const DirectoryEntry*> files;
    for (const auto& entry : listing->entries) {
        if (!entry.isDirectory) files.push_back(&entry);
    }
    // A file without a readable date sorts as the oldest; equal dates keep the listing order.
    std::stable_sort(files.begin(), files.end(), [](const DirectoryEntry* a, const DirectoryEntry* b) {
        const auto earliest = std::chrono::system_clock::time_point::min();
        return a->modified.value_or(earliest) > b->modified.value_or(earliest);
    });
    const std::size_t count = std::min(recent, files.size());
    profile.recentNames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) profile.recentNames.push_back(DirectoryListing::baseName(files[i]->name));
    return profile;
}

using Visited = std::set<std::pair<unsigned long long, unsigned long long>>;

// Appends the profile of every folder below `folder`, depth first. `listing` is the folder's own.
void walkBelow(const std::string& folder, const FolderListing& listing, std::size_t recent, Visited& visited,
               std::vector<FolderProfile>& out) {
    for (const auto& entry : listing.entries) {
        if (!entry.isDirectory) continue;
        const std::string child = childPath(folder, entry.name);
        const bool package = DirectoryListing::isPackageName(entry.name);
        auto childListing = DirectoryListing::list(child, recent > 0, /*followLink=*/false);
        if (!childListing) {
            // A folder that cannot be opened still exists; it just shows no names.
            out.push_back(FolderProfile{std::filesystem::path(child), {}});
            continue;
        }
        // A bind mount can bring a folder back below itself; each folder is entered once per root.
        if (!visited.insert({childListing->device, childListing->inode}).second) continue;
        out.push_back(profileFrom(child, childListing, recent));
        if (!package) walkBelow(child, *childListing, recent, visited, out);
    }
}

}  // namespace

FolderIndex::FolderIndex(ChangeWatcherFactory watcherFactory, const Clock& clock)
    : watcherFactory_(std::move(watcherFactory)), clock_(clock) {}

FolderIndex::~FolderIndex() {
    // First silence the watcher so no handler posts any more, then end the waiting rebuild.
    worker_.run([this] {
        if (watcher_) watcher_->stop();
        rebuildTask_.request_stop();
    });
    if (rebuildTask_.joinable()) rebuildTask_.join();
    worker_.shutdown();
}

std::vector<FolderProfile> FolderIndex::profiles() {
    return worker_.run([this] { return profiles_; });
}

std::vector<std::filesystem::path> FolderIndex::roots() {
    return worker_.run([this] { return roots_; });
}

std::uint64_t FolderIndex::publishedScans() {
    return worker_.run([this] { return publishedScans_; });
}

void FolderIndex::setRoots(const std::vector<std::string>& paths) {
    worker_.run([this, paths] {
        roots_.clear();
        for (const auto& path : paths) roots_.push_back(rootPath(path));
        if (watcher_) {
            watcher_->stop();
            watcher_.reset();
        }
        if (watcherFactory_) {
            watcher_ = watcherFactory_(paths, kWatchLatency, [this](const std::vector<std::string>&) {
                worker_.post([this] { scheduleRebuildOnWorker(); });
            });
        }
        scheduleRebuildOnWorker();
    });
}

void FolderIndex::scheduleRebuild() {
    worker_.run([this] { scheduleRebuildOnWorker(); });
}

void FolderIndex::scheduleRebuildOnWorker() {
    if (rebuildTask_.joinable()) {
        rebuildTask_.request_stop();
        rebuildTask_.join();  // the old task only sleeps or posts; it never waits for this worker
    }
    rebuildTask_ = std::jthread([this, roots = roots_](std::stop_token stop) {
        clock_.sleepFor(kRebuildDelay, stop);  // waking early on cancellation is no error
        if (stop.stop_requested()) return;
        worker_.post([this, roots, stop] {
            if (stop.stop_requested()) return;
            auto result = scan(roots, kRecentNames);
            if (stop.stop_requested()) return;
            profiles_ = std::move(result);
            ++publishedScans_;
        });
    });
}

void FolderIndex::rebuildNow() {
    worker_.run([this] {
        profiles_ = scan(roots_, kRecentNames);
        ++publishedScans_;
    });
}

std::vector<FolderProfile> FolderIndex::scan(const std::vector<std::filesystem::path>& roots, std::size_t recent) {
    std::vector<FolderProfile> out;
    for (const auto& root : roots) {
        const std::string folder = root.string();
        const auto listing = DirectoryListing::list(folder, recent > 0);
        out.push_back(profileFrom(folder, listing, recent));
        if (!listing) continue;
        Visited visited{{listing->device, listing->inode}};
        walkBelow(folder, *listing, recent, visited, out);
    }
    return out;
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
