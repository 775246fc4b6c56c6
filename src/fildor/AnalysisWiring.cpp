#include "fildor/AnalysisWiring.h"

#include "llm/LlamaModelLoader.h"

namespace fildor {

HubDownloader::Options AnalysisWiring::defaultHub() {
    return {HubDownloader::defaultEndpoint(), HubDownloader::defaultCacheFolder()};
}

AnalysisWiring::AnalysisWiring(HubDownloader::Options hub)
    : localModel_(modelState_, std::make_shared<LlamaModelLoader>(HubDownloader(std::move(hub)))),
      backends_(&localModel_),
      answers_(&localModel_) {}

AnalysisWiring::~AnalysisWiring() = default;

}  // namespace fildor
