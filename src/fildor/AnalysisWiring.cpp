/*
 * Builds the analysis objects once and ties them together, so that the back ends and the answers
 * share one local model.
 */
#include "fildor/AnalysisWiring.h"

#include "ai/FittingModelLoader.h"
#include "ai/MachineProfile.h"
#include "llm/LlamaModelLoader.h"

namespace fildor {

HubDownloader::Options AnalysisWiring::defaultHub() {
    return {HubDownloader::defaultEndpoint(), HubDownloader::defaultCacheFolder()};
}

// The order of the members matters: the pick reads the speed records, and the loader's callback
// writes to modelState_, which is declared before localModel_ and so outlives it.
AnalysisWiring::AnalysisWiring(HubDownloader::Options hub)
    : speeds_(std::make_shared<ModelSpeedMemory>(ModelSpeedMemory::defaultFile(), MachineProfile::current().key())),
      modelState_(LocalModelChoice::pick(LocalModelChoice::installedMemoryGB(), speeds_->records())),
      localModel_(modelState_, std::make_shared<FittingModelLoader>(
                                   std::make_shared<LlamaModelLoader>(HubDownloader(std::move(hub))), speeds_,
                                   [this](const LocalModelChoice::Pick& pick) { modelState_.setPick(pick); })),
      backends_(&localModel_),
      answers_(&localModel_) {}

AnalysisWiring::~AnalysisWiring() = default;

}  // namespace fildor
