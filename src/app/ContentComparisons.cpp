/*
 * Chains the readings: add() queues a path and next() starts one digest in the background, whose
 * completion reports it and calls next() again.
 */
#include "app/ContentComparisons.h"

namespace fildor {

ContentComparisons::ContentComparisons(Background& background, Compared compared)
    : background_(background), compared_(std::move(compared)) {}

// The completion holds its own share of this flag, so it can test it after the object is gone.
ContentComparisons::~ContentComparisons() { *alive_ = false; }

void ContentComparisons::add(const std::string& path, const FileIdentity& compared) {
    if (!waiting_.insert(path).second) return;
    queue_.push_back({path, compared});
    next();
}

void ContentComparisons::next() {
    if (reading_ || queue_.empty()) return;
    reading_ = true;
    Comparison comparison = std::move(queue_.front());
    queue_.pop_front();
    const std::string path = comparison.path;
    background_.run<std::optional<ContentDigest::Read>>(
        [path](std::stop_token stop) { return ContentDigest::of(path, stop); },
        [this, alive = alive_, comparison = std::move(comparison)](std::optional<ContentDigest::Read> read) {
            if (!*alive) return;
            reading_ = false;
            // Taken out before the callback runs, so that the callback may add the same path
            // again.
            waiting_.erase(comparison.path);
            compared_(comparison.path, comparison.compared, read);
            // Tested again because the callback may have destroyed this object.
            if (*alive) next();
        });
}

}  // namespace fildor
