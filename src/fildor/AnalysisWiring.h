#pragma once
// The analysis back ends as the program runs them: the downloaded local model on llama.cpp (loaded
// on first use), the OpenAI interface, the local model server and the rule fallback, and the same
// two models for answers. The local model fits this machine's remembered speed, else its first load
// measures it. The program and the developer tool's `analyze` build them here alike.

#include <chrono>
#include <memory>

#include "ai/HubDownloader.h"
#include "ai/LocalModelState.h"
#include "ai/MLXAnalyzer.h"
#include "ai/ModelSpeedMemory.h"
#include "app/ModelAnswers.h"
#include "app/ModelBackends.h"

namespace fildor {

class AnalysisWiring {
public:
    // The hub as the user's environment names it (HF_ENDPOINT, the hub cache).
    static HubDownloader::Options defaultHub();

    explicit AnalysisWiring(HubDownloader::Options hub = defaultHub());
    ~AnalysisWiring();

    AnalysisWiring(const AnalysisWiring&) = delete;
    AnalysisWiring& operator=(const AnalysisWiring&) = delete;

    LocalModelState& modelState() { return modelState_; }
    MLXAnalyzer& localModel() { return localModel_; }
    ModelBackends& backends() { return backends_; }
    ModelAnswers& answers() { return answers_; }

private:
    std::shared_ptr<ModelSpeedMemory> speeds_;
    LocalModelState modelState_;
    MLXAnalyzer localModel_;
    ModelBackends backends_;
    ModelAnswers answers_;
};

}  // namespace fildor
