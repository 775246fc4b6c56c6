#pragma once
// The analysis back end of the API mode: the OpenAI chat-completions interface with the user's own
// key, for document fields (strict JSON schema), answers to questions, a key check and the list of
// usable model ids.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/DocFields.h"

namespace fildor {

// Where and how long: the defaults are the real service and its limits; tests shorten them.
struct OpenAIConnection {
    std::string baseURL = "https://api.openai.com";
    double limitSeconds = 30;                              // overall limit of analysis and answers
    std::chrono::milliseconds requestTimeout{30'000};      // longest wait for data, chat requests
    std::chrono::milliseconds modelsTimeout{10'000};       // longest wait for data, model list
    const Clock* clock = &Clock::system();
};

class OpenAIAnalyzer {
public:
    static constexpr std::string_view defaultModel = "gpt-6-luna";
    // Domain of status errors (code = HTTP status) and of a refused key.
    static constexpr const char* kDomain = "OpenAI";
    static constexpr int kInvalidKey = -1;

    // The key is trimmed of white space and line breaks; it is sent only in the Authorization header.
    OpenAIAnalyzer(std::string_view apiKey, std::string model, OpenAIConnection connection = {});

    const std::string& apiKey() const { return apiKey_; }
    const std::string& model() const { return model_; }

    // Document fields for `text`; throws AppError (transport, status, time-out, cannot parse),
    // or AnalysisDecodeError for an answer of the wrong shape.
    DocFields analyze(std::string_view text, const std::vector<std::string>& examples,
                      std::stop_token stop = {}) const;

    // A short German answer from the numbered sources in `context`, trimmed.
    std::string answer(std::string_view question, std::string_view context, std::stop_token stop = {}) const;

    // Absent when an analysis of a fixed probe text succeeds, else the error's description.
    static std::optional<std::string> test(std::string_view apiKey, std::string_view model,
                                           const OpenAIConnection& connection = {}, std::stop_token stop = {});

    // The ids containing "luna", sorted; empty on any failure.
    static std::vector<std::string> models(std::string_view apiKey, const OpenAIConnection& connection = {},
                                           std::stop_token stop = {});

    // The answer schema with all eight properties required and no others allowed.
    static nlohmann::json strictSchema();

private:
    std::string apiKey_;
    std::string model_;
    OpenAIConnection connection_;
};

}  // namespace fildor
