/*
 * Gets a document's fields from an on-device model within a time limit. The prompt is built before
 * the limit starts; the request and the decoding of its result run inside withTimeout().
 */
#include "ai/FoundationAnalyzer.h"

#include "ai/GenDoc.h"
#include "ai/Prompt.h"
#include "ai/WithTimeout.h"

namespace fildor {

// Model and clock are held as plain pointers, so both must outlive the analyzer.
FoundationAnalyzer::FoundationAnalyzer(const OnDeviceModel& model, double limitSeconds, const Clock& clock)
    : model_(&model), limitSeconds_(limitSeconds), clock_(&clock) {}

bool FoundationAnalyzer::available() { return OnDeviceModel::systemDefault().isAvailable(); }

DocFields FoundationAnalyzer::analyze(std::string_view text, const std::vector<std::string>& examples,
                                      std::stop_token stop) const {
    const std::string prompt = Prompt::build(text, examples);
    return withTimeout(
        limitSeconds_,
        [&](std::stop_token token) {
            const nlohmann::json content = model_->respond(prompt, GenDoc::generationSchema(), token);
            return GenDoc::fromGeneratedContent(content).analysisJSON().fields();
        },
        stop, *clock_);
}

}  // namespace fildor
