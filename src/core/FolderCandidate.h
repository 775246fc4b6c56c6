#pragma once
// A proposed target folder for a document, with the ranking's score.

#include <string>
#include <vector>

namespace fildor {

struct FolderCandidate {
    // The folder's absolute path, without a trailing separator; also its identity.
    std::string url;
    // 0 to 1; a folder chosen by hand gets 1.0.
    double score = 0;
    // The last three path components ("/", "Docs", "Auto" for "/Docs/Auto"); all when fewer.
    std::vector<std::string> breadcrumb;

    const std::string& id() const { return url; }

    bool operator==(const FolderCandidate&) const = default;
};

}  // namespace fildor
