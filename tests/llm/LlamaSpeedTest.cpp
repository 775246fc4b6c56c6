#include <gtest/gtest.h>

#include <chrono>

#include "ShapedModel.h"
#include "TinyModel.h"
#include "ai/MLXAnalyzer.h"
#include "core/AppError.h"
#include "llm/LlamaChatModel.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

TEST(LlamaSpeed, CalibrationMeasuresPromptAndAnswerSpeed) {
    const auto model = LlamaChatModel::load(testing::tinyModel(), {1}, nullptr, {});
    const auto started = std::chrono::steady_clock::now();
    const auto speed = model->measureSpeed({});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(speed);
    EXPECT_TRUE(speed->valid());
    // One step over the whole prompt reads much faster than one token after another.
    EXPECT_GT(speed->promptTokensPerSecond, speed->answerTokensPerSecond);
    RecordProperty("calibration_seconds", std::to_string(seconds));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(model->measureSpeed(stop.get_token()), AppError);
}

TEST(LlamaSpeed, OnlyRequestsLongEnoughTellTheirSpeed) {
    const auto model = LlamaChatModel::load(testing::tinyModel(), {1}, nullptr, {});
    ChatRequest shortRequest;
    shortRequest.instructions = "x";
    shortRequest.message = "Hallo";
    shortRequest.parameters.maxTokens = 4;
    model->generate(shortRequest, {});
    EXPECT_FALSE(model->lastSpeed());

    // An analysis prompt is several hundred tokens; greedy, the tiny model never stops early.
    ChatRequest request = MLXAnalyzer::answerRequest("Wie hoch ist der Betrag?",
                                                     std::string(600, 'a') + " Rechnung über 119,00 EUR");
    request.parameters.temperature = 0;
    request.parameters.maxTokens = 24;
    const auto generation = model->generate(request, {});
    ASSERT_GE(generation.promptTokens, 64);
    ASSERT_EQ(generation.generatedTokens, 24);
    const auto speed = model->lastSpeed();
    ASSERT_TRUE(speed);
    EXPECT_DOUBLE_EQ(speed->promptTokensPerSecond, generation.promptTokens / generation.promptSeconds);
    EXPECT_DOUBLE_EQ(speed->answerTokensPerSecond, generation.generatedTokens / generation.generationSeconds);

    model->generate(shortRequest, {});  // a short one leaves the last speed as it was
    EXPECT_EQ(model->lastSpeed(), speed);
}

// The generator of the speed models, in small widths of both architectures: what it writes loads
// and runs. The real shapes are too large for a test; their widths fit the quantisation blocks.
TEST(ShapedModel, BothArchitecturesLoadAndRun) {
    testing::TemporaryFolder folder;
    const testing::ModelShape shapes[] = {
        {"small-qwen2", "qwen2", "a.gguf", 2, 256, 512, 4, 2, 64},
        {"small-qwen3", "qwen3", "b.gguf", 2, 256, 512, 4, 2, 128},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const auto file = folder / shape.file;
        testing::writeShapedModel(shape, file);
        const auto model = LlamaChatModel::load(file, {1}, nullptr, {});
        const auto speed = model->measureSpeed({});
        ASSERT_TRUE(speed);
        EXPECT_TRUE(speed->valid());
    }
    for (const auto& shape : testing::realShapes()) {
        EXPECT_EQ(shape.hidden % 256, 0) << shape.name;
        EXPECT_EQ(shape.feedForward % 256, 0) << shape.name;
        EXPECT_EQ(shape.heads * shape.headSize % 256, 0) << shape.name;
    }
    EXPECT_THROW(testing::writeShapedModel({"odd", "qwen2", "c.gguf", 1, 200, 512, 4, 2, 50}, folder / "c.gguf"),
                 std::runtime_error);
}

}  // namespace
}  // namespace fildor
