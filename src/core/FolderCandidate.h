#pragma once
// A proposed target folder for a document, with the ranking's score.

#include <filesystem>
#include <string>
#include <vector>

namespace fildor {

struct FolderCandidate {
    // The folder's absolute path, without a trailing separator; its string is the identity.
    std::filesystem::path url;
    // 0 to 1; a folder chosen by hand gets 1.0.
    double score = 0;
    // The last three path components; all of them when there are fewer.
    std::vector<std::string> breadcrumb;

    std::string id() const { return url.string(); }
    bool operator==(const FolderCandidate&) const = default;
};

}  // namespace fildor
