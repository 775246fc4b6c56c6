#pragma once
// What the card of a file read again in the place of earlier cards at its path says: that the file
// known to be cut short was completed, that the same file changed since its analysis, or that
// another file lies there now.

#include <optional>
#include <vector>

#include "app/FileIdentity.h"
#include "app/InboxItem.h"

namespace fildor {

// `replaced`: the cards the new one takes the place of; `now`: the file as it was taken in.
const char* readAgainNote(const std::vector<const InboxItem*>& replaced, const std::optional<FileIdentity>& now);

}  // namespace fildor
