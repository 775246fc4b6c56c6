#include "ai/FittingModelLoader.h"

#include <utility>

namespace fildor {
namespace {

// Passes requests on and hands the speed of each completed one to the memory.
class SpeedRecordingModel final : public LocalChatModel {
public:
    SpeedRecordingModel(std::shared_ptr<LocalChatModel> model, std::shared_ptr<ModelSpeedMemory> memory,
                        std::string modelId)
        : model_(std::move(model)), memory_(std::move(memory)), modelId_(std::move(modelId)) {}

    std::string respond(const ChatRequest& request, std::stop_token stop) override {
        std::string reply = model_->respond(request, stop);
        if (const auto speed = model_->lastSpeed()) memory_->record(modelId_, *speed);
        return reply;
    }
    std::optional<ModelSpeed> measureSpeed(std::stop_token stop) override { return model_->measureSpeed(stop); }
    std::optional<ModelSpeed> lastSpeed() const override { return model_->lastSpeed(); }

private:
    std::shared_ptr<LocalChatModel> model_;
    std::shared_ptr<ModelSpeedMemory> memory_;
    std::string modelId_;
};

}  // namespace

FittingModelLoader::FittingModelLoader(std::shared_ptr<LocalModelLoader> runtime,
                                       std::shared_ptr<ModelSpeedMemory> memory,
                                       std::function<void(const LocalModelChoice::Pick&)> chosen)
    : runtime_(std::move(runtime)), memory_(std::move(memory)), chosen_(std::move(chosen)) {}

std::shared_ptr<LocalChatModel> FittingModelLoader::recording(std::shared_ptr<LocalChatModel> model,
                                                              const LocalModelChoice::Pick& pick) const {
    if (!model) return model;
    return std::make_shared<SpeedRecordingModel>(std::move(model), memory_, pick.id);
}

std::shared_ptr<LocalChatModel> FittingModelLoader::load(const LocalModelChoice::Pick& pick,
                                                         const Progress& progress, std::stop_token stop) {
    const LocalModelChoice::Pick& probe = LocalModelChoice::smallest();
    // Nothing to choose: the speed is known (the pick was made from it), or the pick is the
    // smallest model anyway, whose own requests will tell its speed.
    if (!memory_->records().empty() || pick == probe) return recording(runtime_->load(pick, progress, stop), pick);

    // The probe's share of the progress, by download size against the largest model it may lead to.
    const double share = probe.sizeGB / (probe.sizeGB + pick.sizeGB);
    const auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    std::shared_ptr<LocalChatModel> model =
        runtime_->load(probe, [&](double fraction) { report(fraction * share); }, stop);
    if (!model) return model;
    LocalModelChoice::SpeedRecords measured;
    if (const auto speed = model->measureSpeed(stop)) {
        measured[probe.id] = *speed;
        memory_->record(probe.id, *speed);
    }
    const LocalModelChoice::Pick fitting = LocalModelChoice::fit(pick, measured);
    if (fitting == probe) {
        if (chosen_) chosen_(probe);
        report(1);
        return recording(std::move(model), probe);
    }
    // The measured model is given back before the larger one is loaded: both need memory.
    model.reset();
    if (fitting != pick && chosen_) chosen_(fitting);
    return recording(runtime_->load(fitting, [&](double fraction) { report(share + fraction * (1 - share)); }, stop),
                     fitting);
}

}  // namespace fildor
