#include "app/BackendChoice.h"

#include <exception>

#include "ai/WithTimeout.h"

namespace fildor::BackendChoice {
namespace {

template <class Call>
std::optional<DocFields> attempt(Call&& call) {
    try {
        return call();
    } catch (...) {
        // The error itself is neither shown nor kept: the row goes on.
        return std::nullopt;
    }
}

}  // namespace

std::optional<AnalysisResult> runAI(std::string_view text, const std::vector<std::string>& examples,
                                    const PipelineConfig& config, AnalysisBackends& backends, std::stop_token stop,
                                    const Limits& limits) {
    if (config.mode == AIMode::api) {
        // A key of white space is a key: only the empty text counts as none.
        if (config.apiKey.empty()) return std::nullopt;
        if (auto fields = attempt([&] { return backends.openAI(config.apiKey, config.apiModel, text, examples, stop); }))
            return AnalysisResult{std::move(*fields), AnalyzerSource::openai};
        return std::nullopt;
    }

    // Engine names are compared exactly: "Rules" or "rules " are any other text.
    if (config.engine == "rules") return std::nullopt;

    auto serverStep = [&]() -> std::optional<AnalysisResult> {
        if (stop.stop_requested() || !backends.serverRunning(stop)) return std::nullopt;
        if (auto fields = attempt([&] { return backends.server(text, examples, stop); }))
            return AnalysisResult{std::move(*fields), AnalyzerSource::ollama};
        return std::nullopt;
    };
    auto systemModelStep = [&]() -> std::optional<AnalysisResult> {
        if (auto fields = attempt([&] { return backends.systemModel(text, examples, stop); }))
            return AnalysisResult{std::move(*fields), AnalyzerSource::foundation};
        return std::nullopt;
    };

    if (config.engine == "foundation" && backends.systemModelAvailable()) {
        if (auto result = systemModelStep()) return result;
        return serverStep();
    }

    auto local = attempt([&] {
        return withTimeout(
            limits.localModelSeconds,
            [&](std::stop_token token) { return backends.localModel(text, examples, token); }, stop,
            *limits.clock);
    });
    if (local) return AnalysisResult{std::move(*local), AnalyzerSource::mlx};
    if (stop.stop_requested()) return std::nullopt;

    // Whatever the engine: the system model follows a failed local model whenever it is available now.
    if (backends.systemModelAvailable()) {
        if (auto result = systemModelStep()) return result;
        if (stop.stop_requested()) return std::nullopt;
    }
    return serverStep();
}

}  // namespace fildor::BackendChoice
