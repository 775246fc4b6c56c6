/*
 * Connects AppState's two per-item signals directly to the backend's own, so listeners need to
 * know only ReviewBackend.
 */
#include "ui/review/AppStateReviewBackend.h"

namespace fildor {

AppStateReviewBackend::AppStateReviewBackend(AppState& state, QObject* parent) : ReviewBackend(parent), state_(state) {
    connect(&state_, &AppState::itemChanged, this, &ReviewBackend::itemChanged);
    connect(&state_, &AppState::itemRemoved, this, &ReviewBackend::itemRemoved);
}

}  // namespace fildor
