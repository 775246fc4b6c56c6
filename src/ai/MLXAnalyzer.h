#pragma once
// The downloaded local model as an analysis and answering back end. A serial worker: it owns one
// thread and runs its operations there one at a time, so one load serves every caller and two
// calls never start two downloads. The model is loaded on first use and kept for the run.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/LocalChatModel.h"
#include "ai/LocalModelLoader.h"
#include "ai/LocalModelState.h"
#include "core/DocFields.h"

namespace fildor {

class MLXAnalyzer {
public:
    MLXAnalyzer(LocalModelState& state, std::shared_ptr<LocalModelLoader> loader);
    ~MLXAnalyzer();

    MLXAnalyzer(const MLXAnalyzer&) = delete;
    MLXAnalyzer& operator=(const MLXAnalyzer&) = delete;

    // The loaded model; loads it first when needed, publishing loading, ready or failed on the
    // state. A call that arrives while another operation runs waits for it (and so for its load).
    // Every operation throws AppError::cancelled() when `stop` is requested, also while it waits.
    std::shared_ptr<LocalChatModel> ensureLoaded(std::stop_token stop = {});

    // The document fields the model reads from `text`; `examples` are file names of the likely
    // target folder. Throws AppError::cannotParseResponse() when the reply holds no JSON object,
    // AnalysisDecodeError when the object does not fit the answer contract.
    DocFields analyze(std::string_view text, const std::vector<std::string>& examples, std::stop_token stop = {});

    // The answer to `question` from the numbered sources in `context`, trimmed at both ends.
    std::string answer(std::string_view question, std::string_view context, std::stop_token stop = {});

    // The request parts, shared with the benchmark.
    static ChatRequest analysisRequest(std::string_view text, const std::vector<std::string>& examples);
    static ChatRequest answerRequest(std::string_view question, std::string_view context);
    // The answer schema with every text and list bounded, so that a reply always closes its
    // object well within the token limit.
    static nlohmann::json boundedAnalysisSchema();
    // From the first "{" to the last "}", both included; cannotParseResponse when there is none.
    static std::string cutJsonObject(std::string_view reply);

private:
    struct Job;

    std::shared_ptr<LocalChatModel> loadOnWorker(std::stop_token stop);
    void runOnWorker(const std::function<void(std::stop_token)>& body, std::stop_token stop);
    void workerLoop();

    LocalModelState& state_;
    std::shared_ptr<LocalModelLoader> loader_;
    std::shared_ptr<LocalChatModel> container_;  // touched only on the worker thread

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool closing_ = false;
    std::thread worker_;
};

}  // namespace fildor
