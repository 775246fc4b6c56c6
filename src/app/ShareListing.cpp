/*
 * Polls one folder in a chain on the main thread: a timer starts a round, the round lists the
 * folder on a background thread, and its result comes back to the main thread, is handed over and
 * sets the next timer. So a timer and a listing are never pending together, and a slow share only
 * stretches the gap between rounds. Two values carry over from round to round: the folder's last
 * change times and the time until which identities are read again.
 */
#include "app/ShareListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include "app/FileWriters.h"

namespace fildor {

ShareListing::ShareListing(std::string folder, MainTimers& timers, Background& background,
                           std::chrono::nanoseconds interval, Listed listed)
    : folder_(std::move(folder)), timers_(timers), background_(background), interval_(interval),
      listed_(std::move(listed)) {
    schedule();
}

ShareListing::~ShareListing() {
    *alive_ = false;
    // 0 means that no timer is pending: the timer's callback zeroes it before its round begins.
    if (timer_ != 0) timers_.cancel(timer_);
}

bool ShareListing::needed(unsigned long fileSystemType) { return !leaseAnswersOn(fileSystemType); }

namespace {

// The folder's modification and change times; nothing when it cannot be read.
std::optional<std::pair<std::int64_t, std::int64_t>> folderChangeOf(const std::string& folder) {
    struct stat info {};
    // Follows a link, so a folder reached through one is judged by its target's times.
    if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
    // Both times count in nanoseconds, so 2 s and 5 ns become 2000000005. The change time also
    // moves when a program sets the modification time back.
    return std::pair{std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec,
                     std::int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec};
}

}  // namespace

std::vector<ShareListing::Entry> ShareListing::list(const std::string& folder, bool identities) {
    std::vector<Entry> entries;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return entries;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const bool maybeRegular = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
        entries.push_back(Entry{std::string(name), static_cast<ino_t>(entry->d_ino), maybeRegular, std::nullopt});
    }
    ::closedir(directory);
    if (identities)
        for (Entry& entry : entries)
            if (entry.maybeRegular) entry.identity = FileIdentity::of(folder + '/' + entry.name);
    return entries;
}

void ShareListing::schedule() {
    timer_ = timers_.after(interval_, [this] {
        timer_ = 0;
        round();
    });
}

void ShareListing::round() {
    struct Round {
        std::vector<Entry> entries;
        std::optional<std::pair<std::int64_t, std::int64_t>> folderChanged;
        bool changed = false;
    };
    const bool reread = readIdentitiesUntil_.has_value();
    // Judged when the round starts, not when it ends. With a change handed over at 10 s the limit
    // is 15 s: rounds starting at 12 s and 14 s read identities and keep the limit, one starting
    // at 16 s reads them a last time and clears it.
    const bool lastReread = reread && timers_.now() >= *readIdentitiesUntil_;
    underWay_ = true;
    // The background part works on copies only and never touches this object, which may be gone
    // before it ends.
    background_.look<Round>(
        [folder = folder_, before = folderChanged_, reread](std::stop_token) {
            Round done;
            // Read before the listing: a change made while it runs is seen by the next one.
            done.folderChanged = folderChangeOf(folder);
            // Without earlier times, in the first round or after one that could not read the
            // folder, nothing counts as changed.
            done.changed = before && done.folderChanged && *before != *done.folderChanged;
            done.entries = list(folder, done.changed || reread);
            return done;
        },
        [this, alive = alive_, lastReread](Round done) {
            if (!*alive) return;
            underWay_ = false;
            folderChanged_ = done.folderChanged;
            // A further change while the limit still runs moves it forward.
            if (done.changed)
                readIdentitiesUntil_ = timers_.now() + kCachedAttributes;
            else if (lastReread)
                readIdentitiesUntil_.reset();
            listed_(done.entries);
            // What was handed over may have ended the watch.
            if (*alive) schedule();
        });
}

}  // namespace fildor
