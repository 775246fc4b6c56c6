/*
 * Keeps a short list of filings and one undoable record, which a timer from MainTimers clears, and
 * reports changes to either through AppState's signals.
 */
#include "app/RecentFilings.h"

#include "app/AppState.h"

namespace fildor {

RecentFilings::RecentFilings(AppState& state, MainTimers& timers, std::chrono::nanoseconds window)
    : state_(state), timers_(timers), window_(window) {}

RecentFilings::~RecentFilings() {
    if (timer_ != 0) timers_.cancel(timer_);
}

void RecentFilings::add(Filed record) {
    recent_.insert(recent_.begin(), record);
    if (recent_.size() > kHeld) recent_.resize(kHeld);
    emit state_.recentChanged();

    // Otherwise the previous filing's timer would end the new record's window early.
    if (timer_ != 0) timers_.cancel(timer_);
    setUndoable(std::move(record));
    timer_ = timers_.after(window_, [this] {
        // Already fired: with the id at 0, neither a later filing nor the destructor cancels it.
        timer_ = 0;
        setUndoable(std::nullopt);
    });
}

std::optional<Filed> RecentFilings::takeUndoable() {
    if (!undoable_) return std::nullopt;
    Filed record = *undoable_;
    if (timer_ != 0) timers_.cancel(timer_);
    timer_ = 0;
    setUndoable(std::nullopt);
    const auto before = recent_.size();
    std::erase_if(recent_, [&](const Filed& entry) { return entry.id == record.id; });
    if (recent_.size() != before) emit state_.recentChanged();
    return record;
}

void RecentFilings::setUndoable(std::optional<Filed> record) {
    // The ids are compared only when both sides hold a record; the same id again replaces it
    // silently.
    const bool changed = record.has_value() != undoable_.has_value() || (record && record->id != undoable_->id);
    undoable_ = std::move(record);
    if (changed) emit state_.undoableChanged();
}

}  // namespace fildor
