#include "app/ShareListing.h"

#include <dirent.h>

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
    if (timer_ != 0) timers_.cancel(timer_);
}

bool ShareListing::needed(unsigned long fileSystemType) { return !leaseAnswersOn(fileSystemType); }

std::vector<ShareListing::Entry> ShareListing::list(const std::string& folder) {
    std::vector<Entry> entries;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return entries;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const bool maybeRegular = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN;
        entries.push_back(Entry{std::string(name), static_cast<ino_t>(entry->d_ino), maybeRegular});
    }
    ::closedir(directory);
    return entries;
}

void ShareListing::schedule() {
    timer_ = timers_.after(interval_, [this] {
        timer_ = 0;
        round();
    });
}

void ShareListing::round() {
    background_.run<std::vector<Entry>>([folder = folder_](std::stop_token) { return list(folder); },
                                        [this, alive = alive_](std::vector<Entry> entries) {
                                            if (!*alive) return;
                                            listed_(entries);
                                            // What was handed over may have ended the watch.
                                            if (*alive) schedule();
                                        });
}

}  // namespace fildor
