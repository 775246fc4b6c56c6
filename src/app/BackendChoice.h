#pragma once
// Which model back end analyses a document, and in which order the others follow when one fails.
// Decided afresh for every document from its settings snapshot.

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "ai/AnalyzerSource.h"
#include "app/AnalysisBackends.h"
#include "app/PipelineConfig.h"
#include "core/Clock.h"

namespace fildor::BackendChoice {

struct Limits {
    // The downloaded local model's limit; it covers loading and, on first use, downloading.
    double localModelSeconds = 90;
    const Clock* clock = &Clock::system();
};

// The first back end of the config's row that answers, with its source; nothing when none
// answered or none was to be asked. Never throws: every failure of a back end (also a time-out or
// a cancellation) moves on to the next one of the row. Once `stop` is requested no further back
// end is asked.
std::optional<AnalysisResult> runAI(std::string_view text, const std::vector<std::string>& examples,
                                    const PipelineConfig& config, AnalysisBackends& backends, std::stop_token stop = {},
                                    const Limits& limits = {});

}  // namespace fildor::BackendChoice
