#pragma once
// A loaded local language model that answers one chat request at a time: a system instruction
// and one user message in, the complete reply out. Every request starts from a fresh context.

#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/ModelSpeed.h"

namespace fildor {

struct GenerationParameters {
    int maxTokens = 700;
    double temperature = 0.1;
    double topP = 1.0;  // 1 = off
    int topK = 0;       // 0 = off
    double minP = 0;    // 0 = off
    int prefillStep = 512;  // prompt tokens evaluated per step
};

struct ChatRequest {
    std::string instructions;  // the system message
    std::string message;       // the one user message
    GenerationParameters parameters;
    // When set, the reply is sampled so that it is a JSON value of this schema.
    std::optional<nlohmann::json> responseSchema;
};

class LocalChatModel {
public:
    virtual ~LocalChatModel() = default;

    // The complete reply. Throws AppError::cancelled() once `stop` is requested; other failures
    // of the runtime are thrown as AppError with a German description.
    virtual std::string respond(const ChatRequest& request, std::stop_token stop) = 0;

    // A short fixed run that measures how fast this model reads a prompt and writes an answer on
    // this machine; none when the runtime cannot tell. Throws like respond().
    virtual std::optional<ModelSpeed> measureSpeed(std::stop_token /*stop*/) { return std::nullopt; }

    // The speed of the last completed request, when it was long enough to say something.
    virtual std::optional<ModelSpeed> lastSpeed() const { return std::nullopt; }
};

}  // namespace fildor
