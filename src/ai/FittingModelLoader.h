#pragma once
// Loads the local model that this machine runs within the analysis limit. With the speed known,
// it loads the given pick, which the choice made from the remembered speeds before any download.
// On the first load of a machine it fetches the smallest model, measures it, remembers the speed
// and steps up no further than the given pick to the largest model whose two-page letter fits;
// the smallest model is kept when it is the one. Every later request of the loaded model reports
// its speed to the memory, which measures again when the machine's pace has plainly changed.

#include <functional>
#include <memory>

#include "ai/LocalModelLoader.h"
#include "ai/ModelSpeedMemory.h"

namespace fildor {

class FittingModelLoader final : public LocalModelLoader {
public:
    // `chosen` is told the model that is being loaded instead of the given pick, before it is fetched.
    FittingModelLoader(std::shared_ptr<LocalModelLoader> runtime, std::shared_ptr<ModelSpeedMemory> memory,
                       std::function<void(const LocalModelChoice::Pick&)> chosen);

    std::shared_ptr<LocalChatModel> load(const LocalModelChoice::Pick& pick, const Progress& progress,
                                         std::stop_token stop) override;

private:
    std::shared_ptr<LocalChatModel> recording(std::shared_ptr<LocalChatModel> model,
                                              const LocalModelChoice::Pick& pick) const;

    std::shared_ptr<LocalModelLoader> runtime_;
    std::shared_ptr<ModelSpeedMemory> memory_;
    std::function<void(const LocalModelChoice::Pick&)> chosen_;
};

}  // namespace fildor
