/*
 * Holds the chosen model and its load phase behind one mutex and announces phase changes to
 * listeners. Getters return copies, so callers never hold references into guarded state. Changing
 * the pick notifies nobody; listeners learn of it with the next setPhase().
 */
#include "ai/LocalModelState.h"

#include <algorithm>
#include <memory>

namespace fildor {

bool LocalModelState::Phase::operator==(const Phase& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::loading: return fraction_ == other.fraction_;
        case Kind::failed: return message_ == other.message_;
        case Kind::idle:
        case Kind::ready: return true;
    }
    return true;
}

LocalModelState::LocalModelState(LocalModelChoice::Pick pick) : pick_(std::move(pick)) {}

LocalModelChoice::Pick LocalModelState::pick() const {
    std::lock_guard lock(mutex_);
    return pick_;
}

void LocalModelState::setPick(LocalModelChoice::Pick pick) {
    std::lock_guard lock(mutex_);
    pick_ = std::move(pick);
}

LocalModelState::Phase LocalModelState::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

void LocalModelState::setPhase(Phase phase) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(mutex_);
        phase_ = phase;
        // The copied pointers keep the callbacks alive if one is removed during the calls below; a
        // listener removed after this point still receives this phase.
        for (const auto& entry : listeners_) listeners.push_back(entry.second);
    }
    // Called outside the lock so that a listener may read the state.
    for (const auto& listener : listeners) (*listener)(phase);
}

int LocalModelState::addListener(Listener listener) {
    std::lock_guard lock(mutex_);
    // Ids count up and are not reused, so a stale id cannot remove a later listener.
    const int id = nextListenerId_++;
    listeners_.emplace_back(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void LocalModelState::removeListener(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace fildor
