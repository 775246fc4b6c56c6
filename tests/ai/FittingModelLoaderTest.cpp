#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/FittingModelLoader.h"
#include "ai/MLXAnalyzer.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

const std::string kSmall = "Qwen/Qwen2.5-1.5B-Instruct-GGUF";
const std::string kMiddle = "Qwen/Qwen2.5-3B-Instruct-GGUF";
const std::string kLarge = "unsloth/Qwen3-4B-Instruct-2507-GGUF";

// A model of the fake machine: it runs at the speed the machine has for it.
class TimedModel final : public LocalChatModel {
public:
    explicit TimedModel(ModelSpeed speed) : speed_(speed) {}
    std::string respond(const ChatRequest&, std::stop_token) override {
        return R"({"absender_firma":"Stadtwerke","dokumenttyp":"Rechnung"})";
    }
    std::optional<ModelSpeed> measureSpeed(std::stop_token) override {
        ++calibrations;
        return speed_;
    }
    std::optional<ModelSpeed> lastSpeed() const override { return speed_; }
    int calibrations = 0;

private:
    ModelSpeed speed_;
};

// The runtime on a fake machine whose speed per model is given. Records what it loads and which
// pick the state shows at that moment.
class FakeRuntime final : public LocalModelLoader {
public:
    FakeRuntime(std::map<std::string, ModelSpeed> speeds, const LocalModelState* state)
        : speeds_(std::move(speeds)), state_(state) {}

    std::shared_ptr<LocalChatModel> load(const LocalModelChoice::Pick& pick, const Progress& progress,
                                         std::stop_token) override {
        loads.push_back(pick.id);
        if (state_) shownWhileLoading.push_back(state_->pick().id);
        progress(0.5);
        progress(1);
        auto model = std::make_shared<TimedModel>(speeds_.at(pick.id));
        models.push_back(model);
        return model;
    }

    std::vector<std::string> loads;
    std::vector<std::string> shownWhileLoading;
    std::vector<std::shared_ptr<TimedModel>> models;

private:
    std::map<std::string, ModelSpeed> speeds_;
    const LocalModelState* state_;
};

// Speeds of one machine for all three models, in the proportions of their work per token.
std::map<std::string, ModelSpeed> machine(double smallPrompt, double smallAnswer) {
    const auto scaled = [&](double weights) {
        return ModelSpeed{smallPrompt * 1.54 / weights, smallAnswer * 1.54 / weights};
    };
    return {{kSmall, {smallPrompt, smallAnswer}}, {kMiddle, scaled(3.09)}, {kLarge, scaled(4.02)}};
}

class FittingModelLoaderTest : public ::testing::Test {
protected:
    // A start of the program on a machine with `ramGB` and `speeds`: the state's pick is chosen
    // from memory and the remembered speeds, as the program does it.
    struct Start {
        Start(double ramGB, std::map<std::string, ModelSpeed> speeds, std::shared_ptr<ModelSpeedMemory> memory)
            : state(LocalModelChoice::pick(ramGB, memory->records())),
              runtime(std::make_shared<FakeRuntime>(std::move(speeds), &state)),
              analyzer(state, std::make_shared<FittingModelLoader>(
                                  runtime, memory, [this](const LocalModelChoice::Pick& pick) { state.setPick(pick); })) {
            state.addListener([this](const LocalModelState::Phase& phase) { phases.push_back(phase); });
        }
        LocalModelState state;
        std::shared_ptr<FakeRuntime> runtime;
        MLXAnalyzer analyzer;
        std::vector<LocalModelState::Phase> phases;
    };

    std::shared_ptr<ModelSpeedMemory> memory(const std::string& machineKey = "Test CPU|4 cores|16 GiB") {
        return std::make_shared<ModelSpeedMemory>(folder / "local-model-speed.json", machineKey);
    }

    testing::TemporaryFolder folder;
};

TEST_F(FittingModelLoaderTest, FirstStartMeasuresTheSmallestModelAndLoadsWhatFits) {
    const struct {
        const char* what;
        double ramGB;
        double smallPrompt, smallAnswer;
        std::vector<std::string> loads;
        std::string chosen;
    } cases[] = {
        {"slow machine: the measured model is kept", 16, 74, 25, {kSmall}, kSmall},
        {"fast machine: the memory's model", 16, 200, 60, {kSmall, kLarge}, kLarge},
        {"between: the 3B model", 16, 131, 30, {kSmall, kMiddle}, kMiddle},
        {"small memory: nothing to measure", 4, 200, 60, {kSmall}, kSmall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TemporaryFolder own;
        auto speeds = std::make_shared<ModelSpeedMemory>(own / "speed.json", "Test CPU|4 cores|16 GiB");
        Start start(c.ramGB, machine(c.smallPrompt, c.smallAnswer), speeds);
        start.analyzer.analyze("Rechnung", {});

        EXPECT_EQ(start.runtime->loads, c.loads);
        EXPECT_EQ(start.state.pick().id, c.chosen);
        // A model loaded after the measurement is shown before it is fetched.
        if (c.loads.size() > 1) {
            EXPECT_EQ(start.runtime->shownWhileLoading.back(), c.chosen);
        }
        ASSERT_FALSE(start.phases.empty());
        EXPECT_EQ(start.phases.front(), LocalModelState::Phase::loading(0));
        EXPECT_EQ(start.phases.back(), LocalModelState::Phase::ready());
        double last = 0;
        for (const auto& phase : start.phases) {
            if (phase.kind() != LocalModelState::Phase::Kind::loading) continue;
            EXPECT_GE(phase.fraction(), last);
            EXPECT_LE(phase.fraction(), 1);
            last = phase.fraction();
        }
        EXPECT_FALSE(speeds->records().empty());
    }
}

TEST_F(FittingModelLoaderTest, ARememberedSpeedChoosesBeforeDownloadingAndIsNotMeasuredAgain) {
    auto speeds = memory();
    {
        Start first(16, machine(74, 25), speeds);
        first.analyzer.analyze("Rechnung", {});
        ASSERT_EQ(first.runtime->loads, (std::vector<std::string>{kSmall}));
    }
    Start next(16, machine(74, 25), memory());
    EXPECT_EQ(next.state.pick().label, "Qwen2.5 1.5B Instruct (4-bit)");  // before any load
    next.analyzer.analyze("Rechnung", {});
    EXPECT_EQ(next.runtime->loads, (std::vector<std::string>{kSmall}));
    EXPECT_EQ(next.runtime->models.front()->calibrations, 0);
}

TEST_F(FittingModelLoaderTest, AChangedMachineIsMeasuredAgain) {
    {
        Start first(16, machine(74, 25), memory("Test CPU|4 cores|16 GiB"));
        first.analyzer.analyze("Rechnung", {});
    }
    // The same home folder on a faster machine: its speed is unknown, so it is measured.
    Start other(16, machine(200, 60), memory("Faster CPU|8 cores|16 GiB"));
    EXPECT_EQ(other.state.pick().id, kLarge);
    other.analyzer.analyze("Rechnung", {});
    EXPECT_EQ(other.runtime->loads, (std::vector<std::string>{kSmall, kLarge}));
    EXPECT_EQ(other.runtime->models.front()->calibrations, 1);
}

TEST_F(FittingModelLoaderTest, AnalysesThatRunPlainlySlowerChangeTheNextStartsChoice) {
    auto speeds = memory();
    {
        Start first(16, machine(200, 60), speeds);
        first.analyzer.analyze("Rechnung", {});
        ASSERT_EQ(first.state.pick().id, kLarge);
    }
    {
        // The machine now runs at a third of its former pace (say, on battery).
        Start slower(16, machine(66, 20), memory());
        EXPECT_EQ(slower.state.pick().id, kLarge);
        slower.analyzer.analyze("Rechnung", {});
        EXPECT_EQ(slower.runtime->loads, (std::vector<std::string>{kLarge}));
    }
    Start next(16, machine(66, 20), memory());
    EXPECT_EQ(next.state.pick().id, kSmall);
}

}  // namespace
}  // namespace fildor
