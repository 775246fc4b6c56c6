/*
 * Returns a constant, so it can be called at any time.
 */
#include "ai/LocalModelStatus.h"

namespace fildor::LocalModelStatus {

bool foundationAvailable() { return false; }

}  // namespace fildor::LocalModelStatus
