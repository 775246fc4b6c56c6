#pragma once
// A folder as the folder index knows it: its path and the base names of its newest files.

#include <filesystem>
#include <string>
#include <vector>

namespace fildor {

// A folder and the base names (no extension) of its newest files, newest first.
struct FolderProfile {
    std::filesystem::path url;  // absolute path without a trailing separator
    std::vector<std::string> recentNames;
};

}  // namespace fildor
