#pragma once
// The settings one pipeline run works with, copied when the document enters the inbox: later
// changes of the settings never reach a run that has started.

#include <ostream>
#include <string>

#include "ai/AIMode.h"
#include "core/NamingScheme.h"

namespace fildor {

struct PipelineConfig {
    AIMode mode = AIMode::local;
    // The OpenAI key; empty when the user has none. Never printed.
    std::string apiKey{};
    std::string apiModel = "gpt-6-luna";
    // "rules", "foundation", or any other text (the settings store "auto"): the downloaded
    // local model first.
    std::string engine = "auto";
    // The user's scheme, before any adaptation to a folder's own style.
    NamingScheme scheme{};

    bool operator==(const PipelineConfig&) const = default;
};

// For diagnostics and test output: shows only whether a key is set, never the key.
std::ostream& operator<<(std::ostream& out, const PipelineConfig& config);

}  // namespace fildor
