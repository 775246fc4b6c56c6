#pragma once
// One progress report of a pipeline run. Every member but `status` may be absent; an absent
// member leaves the inbox item's value unchanged, a present one replaces it (a present empty list
// empties it).

#include <optional>
#include <string>
#include <vector>

#include "ai/AnalyzerSource.h"
#include "app/ItemStatus.h"
#include "core/DocFields.h"
#include "core/FolderCandidate.h"

namespace fildor {

struct PipelineUpdate {
    // Always given: the stage the item enters with this report.
    ItemStatus status;
    // The extracted text, untrimmed.
    std::optional<std::string> text{};
    std::optional<DocFields> fields{};
    // File-name proposals without extension, best first.
    std::optional<std::vector<std::string>> suggestions{};
    // Ranked target folders, best first.
    std::optional<std::vector<FolderCandidate>> folders{};
    // Proposed recipient addresses, best first.
    std::optional<std::vector<std::string>> emails{};
    // The back end that produced `fields`.
    std::optional<AnalyzerSource> source{};
    // A free remark; the receiver does not read it.
    std::optional<std::string> note{};

    bool operator==(const PipelineUpdate&) const = default;
};

}  // namespace fildor
