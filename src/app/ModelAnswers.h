#pragma once
// The real answering back ends: the OpenAI interface and the downloaded local model.

#include "ai/MLXAnalyzer.h"
#include "ai/OpenAIAnalyzer.h"
#include "app/AnswerBackends.h"

namespace fildor {

class ModelAnswers final : public AnswerBackends {
public:
    // `localModel` may be null: local answers then fail. It must outlive this object.
    explicit ModelAnswers(MLXAnalyzer* localModel, OpenAIConnection connection = {})
        : localModel_(localModel), connection_(std::move(connection)) {}

    std::string openAI(const std::string& apiKey, const std::string& model, std::string_view question,
                       std::string_view context, std::stop_token stop) override;
    std::string local(std::string_view question, std::string_view context, std::stop_token stop) override;

private:
    MLXAnalyzer* localModel_;
    OpenAIConnection connection_;
};

}  // namespace fildor
