#include "app/ReadAgainNote.h"

#include "app/AppState.h"
#include "app/Filing.h"

namespace fildor {

const char* readAgainNote(const std::vector<const InboxItem*>& replaced, const std::optional<FileIdentity>& now) {
    bool sameFile = false;
    for (const InboxItem* card : replaced) {
        if (!card || !card->identity || !now || !card->identity->sameFile(*now)) continue;
        sameFile = true;
        // Analysed from a part of it, known to be cut short: its card said so, or its move found it so.
        const bool knownCutShort =
            card->maybeIncomplete || card->status == ItemStatus::failed(Filing::kIncomplete);
        if (knownCutShort && card->identity->size < now->size) return AppState::kReadCompleted;
    }
    // Written on or rewritten in place (an incremental update of a PDF): still this file.
    return sameFile ? AppState::kReadChanged : AppState::kReadAgain;
}

}  // namespace fildor
