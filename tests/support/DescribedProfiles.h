#pragma once
// Folder profiles as comparable text, so that two listings of a tree can be compared line by line.

#include <string>
#include <vector>

#include "core/FolderProfile.h"

namespace fildor::testing {

// Each folder with the names of its recent files.
inline std::vector<std::string> described(const std::vector<FolderProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& profile : profiles) {
        std::string line = profile.url.string() + ":";
        for (const auto& name : profile.recentNames) line += " " + name;
        out.push_back(line);
    }
    return out;
}

}  // namespace fildor::testing
