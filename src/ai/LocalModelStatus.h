#pragma once
// Whether the operating system's on-device language model can be used.

namespace fildor::LocalModelStatus {

// False on this platform, which has no such model; asks nothing.
bool foundationAvailable();

}  // namespace fildor::LocalModelStatus
