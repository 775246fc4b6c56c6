// How fast a loaded model runs here: the calibration run and the speed of finished requests.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <llama.h>

#include "core/AppError.h"
#include "llm/LlamaChatModel.h"

namespace fildor {
namespace {

constexpr int kMinimumPromptTokens = 64;
constexpr int kMinimumAnswerTokens = 16;
// The warm-up reads these from the front of the calibration prompt, so the value must not exceed
// kCalibrationPromptTokens.
constexpr int kWarmUpTokens = 8;

// Ordinary letter text, so that the tokens are the kind an analysis reads.
constexpr std::string_view kCalibrationText =
    "Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung für den Monat März. Bitte überweisen "
    "Sie den Betrag von 119,00 EUR bis zum 14.04.2025 auf das unten genannte Konto. ";

struct ContextDeleter {
    void operator()(llama_context* context) const { llama_free(context); }
};

// llama.cpp calls this while it computes, with the pointer set as abort_callback_data; the stop
// token behind it must outlive the context.
bool abortRequested(void* data) { return static_cast<std::stop_token*>(data)->stop_requested(); }

void decode(llama_context* context, std::vector<llama_token>& tokens, std::size_t offset, std::size_t count,
            const std::stop_token& stop) {
    const int32_t result =
        llama_decode(context, llama_batch_get_one(tokens.data() + offset, static_cast<int32_t>(count)));
    if (result == 0) return;
    // Result 2 is llama_decode's code for an aborted run. The token is checked as well, so a
    // failure while a stop is pending also counts as a cancellation.
    if (result == 2 || stop.stop_requested()) throw AppError::cancelled();
    throw AppError("llm", 4, "Das lokale Modell konnte den Text nicht verarbeiten.");
}

double perSecond(int tokens, double seconds) { return seconds > 0 ? tokens / seconds : 0; }

}  // namespace

void LlamaChatModel::noteSpeed(const Generation& generation) {
    // Both minimums must be met: 500 prompt tokens with 15 answer tokens leave lastSpeed_ as it
    // was.
    if (generation.promptTokens < kMinimumPromptTokens || generation.generatedTokens < kMinimumAnswerTokens) return;
    const ModelSpeed speed{perSecond(generation.promptTokens, generation.promptSeconds),
                           perSecond(generation.generatedTokens, generation.generationSeconds)};
    if (!speed.valid()) return;
    // Takes speedMutex_ rather than mutex_, which measureSpeed() holds for its whole run, so
    // lastSpeed() need not wait for a calibration.
    std::lock_guard lock(speedMutex_);
    lastSpeed_ = speed;
}

std::optional<ModelSpeed> LlamaChatModel::lastSpeed() const {
    std::lock_guard lock(speedMutex_);
    return lastSpeed_;
}

std::optional<ModelSpeed> LlamaChatModel::measureSpeed(std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // Checked again after the lock, since waiting for it can take as long as the work that holds
    // it.
    if (stop.stop_requested()) throw AppError::cancelled();
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    const int vocabSize = llama_vocab_n_tokens(vocab);

    std::vector<llama_token> text(kCalibrationText.size() + 8);
    const int count = llama_tokenize(vocab, kCalibrationText.data(), static_cast<int32_t>(kCalibrationText.size()),
                                     text.data(), static_cast<int32_t>(text.size()), false, false);
    // Besides reporting failure, this keeps the modulo below from dividing by zero.
    if (count <= 0) return std::nullopt;
    std::vector<llama_token> prompt(kCalibrationPromptTokens);
    // Repeats the text until the prompt is full: with 50 tokens of text, prompt[50] is text[0]
    // again and prompt[127] is text[27].
    for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = text[i % static_cast<std::size_t>(count)];

    llama_context_params parameters = llama_context_default_params();
    // 128 prompt tokens, 16 answer tokens and one spare make 145.
    parameters.n_ctx = static_cast<uint32_t>(kCalibrationPromptTokens + kCalibrationAnswerTokens + 1);
    // Larger than the 128 prompt tokens, so the prompt goes through in one llama_decode call
    // without being split.
    parameters.n_batch = 512;
    parameters.n_ubatch = 512;
    parameters.n_seq_max = 1;
    parameters.n_threads = threads_;
    parameters.n_threads_batch = threads_;
    parameters.abort_callback = abortRequested;
    // Points at this method's own parameter, which lives longer than the context declared below.
    parameters.abort_callback_data = &stop;
    parameters.no_perf = true;
    std::unique_ptr<llama_context, ContextDeleter> context(llama_init_from_model(model_, parameters));
    if (!context) throw AppError("llm", 8, "Für das lokale Modell reicht der Arbeitsspeicher nicht.");

    // The first pass pages the weights in and sets up the compute buffers: not part of the speed.
    decode(context.get(), prompt, 0, kWarmUpTokens, stop);
    // Without this the 8 warm-up tokens would stay in the context: the timed prompt would start at
    // position 8, and 8 + 128 + 16 = 152 tokens would exceed the 145 asked for.
    llama_memory_clear(llama_get_memory(context.get()), true);

    using Clock = std::chrono::steady_clock;
    const auto promptStart = Clock::now();
    decode(context.get(), prompt, 0, prompt.size(), stop);
    const auto answerStart = Clock::now();
    std::vector<llama_token> next(1);
    // The first round picks from the logits the prompt left behind, and each round then decodes
    // its pick, so exactly 16 single-token decodes are timed.
    for (int i = 0; i < kCalibrationAnswerTokens; ++i) {
        if (stop.stop_requested()) throw AppError::cancelled();
        // Greedy, as cheap as the analyses' sampling; any token serves, the end of text too.
        const float* logits = llama_get_logits_ith(context.get(), -1);
        next[0] = static_cast<llama_token>(std::max_element(logits, logits + vocabSize) - logits);
        decode(context.get(), next, 0, 1, stop);
    }
    const auto end = Clock::now();
    const double promptSeconds = std::chrono::duration<double>(answerStart - promptStart).count();
    const double answerSeconds = std::chrono::duration<double>(end - answerStart).count();
    // For example, 128 prompt tokens in 2 s give 64 per second, and 16 answer tokens in 4 s give
    // 4.
    const ModelSpeed speed{perSecond(kCalibrationPromptTokens, promptSeconds),
                           perSecond(kCalibrationAnswerTokens, answerSeconds)};
    if (!speed.valid()) return std::nullopt;
    return speed;
}

}  // namespace fildor
