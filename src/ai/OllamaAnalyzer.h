#pragma once
// The local language-model server back end: plain HTTP on the loopback interface, port 11434,
// its chat endpoint with the analysis schema as output format, and its tag list as liveness probe.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/DocFields.h"

namespace fildor {

inline constexpr std::string_view kOllamaModel = "qwen3:4b";

struct OllamaConnection {
    std::string baseURL = "http://127.0.0.1:11434";
    std::string model{kOllamaModel};                   // named in every chat request
    double limitSeconds = 20;                          // overall limit of one analysis
    std::chrono::milliseconds requestTimeout{20'000};  // longest wait for data, chat request
    std::chrono::milliseconds probeTimeout{1'500};     // the whole probe
    const Clock* clock = &Clock::system();
};

class OllamaAnalyzer {
public:
    // The model every chat request names unless the connection says otherwise.
    static constexpr std::string_view model = kOllamaModel;

    explicit OllamaAnalyzer(OllamaConnection connection = {});

    // True exactly when the tag list answers with status 200; never throws.
    bool isRunning(std::stop_token stop = {}) const;

    // Document fields for `text`; throws AppError (transport, time-out, cannot parse, not JSON)
    // or AnalysisDecodeError for an answer of the wrong shape.
    DocFields analyze(std::string_view text, const std::vector<std::string>& examples,
                      std::stop_token stop = {}) const;

private:
    OllamaConnection connection_;
};

}  // namespace fildor
