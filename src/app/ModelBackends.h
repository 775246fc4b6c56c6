#pragma once
// The real model back ends behind AnalysisBackends: the OpenAI interface, the on-device model, the
// downloaded local model's serial worker and the local language-model server.

#include <memory>

#include "ai/FoundationAnalyzer.h"
#include "ai/MLXAnalyzer.h"
#include "ai/OllamaAnalyzer.h"
#include "ai/OnDeviceModel.h"
#include "ai/OpenAIAnalyzer.h"
#include "app/AnalysisBackends.h"
#include "core/Clock.h"

namespace fildor {

struct ModelBackendsSetup {
    OpenAIConnection openAI{};
    OllamaConnection server{};
    const OnDeviceModel* onDevice = &OnDeviceModel::systemDefault();
    double onDeviceLimitSeconds = 20;
    const Clock* clock = &Clock::system();
};

class ModelBackends final : public AnalysisBackends {
public:
    // `localModel` may be null (no local model wired): every local-model call then fails.
    // It must outlive this object.
    explicit ModelBackends(MLXAnalyzer* localModel, ModelBackendsSetup setup = {});

    DocFields openAI(const std::string& apiKey, const std::string& model, std::string_view text,
                     const std::vector<std::string>& examples, std::stop_token stop) override;
    bool systemModelAvailable() override;
    DocFields systemModel(std::string_view text, const std::vector<std::string>& examples,
                          std::stop_token stop) override;
    DocFields localModel(std::string_view text, const std::vector<std::string>& examples,
                         std::stop_token stop) override;
    bool serverRunning(std::stop_token stop) override;
    DocFields server(std::string_view text, const std::vector<std::string>& examples, std::stop_token stop) override;

private:
    MLXAnalyzer* localModel_;
    ModelBackendsSetup setup_;
    FoundationAnalyzer onDevice_;
    OllamaAnalyzer server_;
};

}  // namespace fildor
