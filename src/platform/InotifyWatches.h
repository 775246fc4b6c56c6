#pragma once
// The system's inotify watches as one user holds them: the limit per user and how many are in use,
// so that a watcher over large trees can leave other programs (file managers, editors, sync
// clients) their part of the limit.

#include <cstddef>
#include <optional>

#include <sys/types.h>

namespace fildor::InotifyWatches {

// The most watches one user may hold (fs.inotify.max_user_watches); nothing when it is unreadable.
std::optional<std::size_t> limit();

// The watches of one process's inotify instances, as /proc/PID/fdinfo lists them; 0 where they
// cannot be read.
std::size_t heldByProcess(pid_t pid);

// The watches of this user's processes. An instance that several processes share counts for each
// of them, so the figure errs towards too many.
std::size_t heldByThisUser();

// Half of what the limit leaves free to this user now; nothing when the limit is unreadable.
std::optional<std::size_t> halfOfFree();

}  // namespace fildor::InotifyWatches
