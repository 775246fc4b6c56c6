#pragma once
// Which producer delivered a document's fields; the raw value is shown to the user.

#include <array>
#include <optional>
#include <string_view>

#include "core/DocFields.h"

namespace fildor {

enum class AnalyzerSource { foundation, ollama, rules, mlx, openai };

namespace analyzersources {
inline constexpr std::array<AnalyzerSource, 5> allCases{AnalyzerSource::foundation, AnalyzerSource::ollama,
                                                        AnalyzerSource::rules, AnalyzerSource::mlx,
                                                        AnalyzerSource::openai};

constexpr std::string_view rawValue(AnalyzerSource source) {
    switch (source) {
        case AnalyzerSource::foundation: return "Apple Intelligence";
        case AnalyzerSource::ollama: return "Ollama";
        case AnalyzerSource::rules: return "Regeln";
        // The downloaded local model runs on llama.cpp here.
        case AnalyzerSource::mlx: return "llama.cpp (lokal)";
        case AnalyzerSource::openai: return "OpenAI";
    }
    return "Regeln";
}

constexpr std::optional<AnalyzerSource> fromRaw(std::string_view raw) {
    for (AnalyzerSource source : allCases) {
        if (rawValue(source) == raw) return source;
    }
    return std::nullopt;
}
}  // namespace analyzersources

// Fields together with their producer.
struct AnalysisResult {
    DocFields fields;
    AnalyzerSource source;

    bool operator==(const AnalysisResult&) const = default;
};

}  // namespace fildor
