#pragma once
// A GGUF model loaded into llama.cpp (CPU) that answers chat requests: the chat template from the
// file, a fresh context per request, cancellation through llama.cpp's abort callback, and JSON
// replies sampled under a grammar made from the request's schema. One request at a time.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/LocalChatModel.h"

struct llama_model;
struct common_chat_templates;

namespace fildor {

class LlamaChatModel final : public LocalChatModel {
public:
    struct Options {
        int threads = 0;  // 0: MachineProfile::modelThreads() of this machine
    };

    // What one request cost, for the benchmark.
    struct Generation {
        std::string text;
        int promptTokens = 0;
        int generatedTokens = 0;
        double promptSeconds = 0;
        double generationSeconds = 0;
    };

    // Loads `file`; `progress` gets the fraction loaded from 0 to 1. Throws AppError (German
    // description), AppError::cancelled() once `stop` is requested.
    static std::shared_ptr<LlamaChatModel> load(const std::filesystem::path& file, Options options,
                                                const std::function<void(double)>& progress, std::stop_token stop);

    ~LlamaChatModel() override;
    LlamaChatModel(const LlamaChatModel&) = delete;
    LlamaChatModel& operator=(const LlamaChatModel&) = delete;

    std::string respond(const ChatRequest& request, std::stop_token stop) override;
    Generation generate(const ChatRequest& request, std::stop_token stop);

    // The calibration: a warm-up, then kCalibrationPromptTokens of ordinary German text read in one
    // step and kCalibrationAnswerTokens written one by one, with the threads of the analyses.
    static constexpr int kCalibrationPromptTokens = 128;
    static constexpr int kCalibrationAnswerTokens = 16;
    std::optional<ModelSpeed> measureSpeed(std::stop_token stop) override;
    // Of the last generate() with at least 64 prompt and 16 answer tokens; fewer say more about
    // fixed costs than about speed.
    std::optional<ModelSpeed> lastSpeed() const override;
    int threads() const { return threads_; }

    // The prompt text the chat template makes of a request.
    std::string renderPrompt(const ChatRequest& request) const;

    // The prompt as the model reads it: only the chat template's own markers are control tokens;
    // the instructions and the message (document text, sources) are plain text, whatever they hold.
    std::vector<int32_t> promptTokens(const ChatRequest& request) const;

private:
    // The chat template's text before the instructions, between them and the message, and after.
    std::array<std::string, 3> templateText() const;

    LlamaChatModel(llama_model* model, common_chat_templates* templates, int threads);
    void noteSpeed(const Generation& generation);

    llama_model* model_;
    std::unique_ptr<common_chat_templates, void (*)(common_chat_templates*)> templates_;
    int threads_;
    std::mutex mutex_;
    mutable std::mutex speedMutex_;
    std::optional<ModelSpeed> lastSpeed_;
};

}  // namespace fildor
