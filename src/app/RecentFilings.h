#pragma once
// The latest filings, newest first, and the one that can still be undone: the newest filing, for a
// fixed window that the next filing restarts.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "app/Filed.h"
#include "app/MainTimers.h"

namespace fildor {

class AppState;

class RecentFilings {
public:
    static constexpr std::size_t kHeld = 5;

    RecentFilings(AppState& state, MainTimers& timers, std::chrono::nanoseconds window);
    ~RecentFilings();

    const std::vector<Filed>& recent() const { return recent_; }
    const std::optional<Filed>& undoable() const { return undoable_; }

    // Puts the record in front, keeps the newest five, and makes it undoable for the window.
    void add(Filed record);
    // The undoable record, which leaves both the list and the window; absent when there is none.
    std::optional<Filed> takeUndoable();

private:
    void setUndoable(std::optional<Filed> record);

    AppState& state_;
    MainTimers& timers_;
    std::chrono::nanoseconds window_;
    std::vector<Filed> recent_;
    std::optional<Filed> undoable_;
    MainTimers::Id timer_ = 0;
};

}  // namespace fildor
