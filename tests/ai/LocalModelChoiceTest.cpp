/*
 * Pins down how LocalModelChoice picks one of three language models for a machine. Installed
 * memory sets the largest model allowed; measured speeds can then move the choice to a smaller
 * one, but not to a larger one. For this, estimate gives a model's speed from its own record or
 * from a measured model near it in size, and letterSeconds turns that into the time for one
 * letter, which has to fit a budget. If no model fits, the smallest is taken.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ai/LocalModelChoice.h"

namespace fildor {
namespace {

TEST(LocalModelChoice, ThresholdsAreInclusive) {
    const struct {
        double ramGB;
        const char* label;
    } cases[] = {
        {64, "Qwen3 4B Instruct (4-bit)"},       {12, "Qwen3 4B Instruct (4-bit)"},
        {11.99, "Qwen2.5 3B Instruct (4-bit)"},  {8, "Qwen2.5 3B Instruct (4-bit)"},
        {6, "Qwen2.5 3B Instruct (4-bit)"},      {5.99, "Qwen2.5 1.5B Instruct (4-bit)"},
        {0, "Qwen2.5 1.5B Instruct (4-bit)"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalModelChoice::pick(c.ramGB).label, c.label) << c.ramGB;
}

// Compares whole rows, so repository, file name, label and size must change together with the
// table. The memory values 12, 6 and 4 reach one row each.
TEST(LocalModelChoice, RowsNameGgufBuildsAndDisplaySizes) {
    const auto large = LocalModelChoice::pick(12);
    EXPECT_EQ(large, (LocalModelChoice::Pick{"unsloth/Qwen3-4B-Instruct-2507-GGUF",
                                             "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "Qwen3 4B Instruct (4-bit)", 2.3}));
    const auto middle = LocalModelChoice::pick(6);
    EXPECT_EQ(middle, (LocalModelChoice::Pick{"Qwen/Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf",
                                              "Qwen2.5 3B Instruct (4-bit)", 1.9}));
    const auto small = LocalModelChoice::pick(4);
    EXPECT_EQ(small, (LocalModelChoice::Pick{"Qwen/Qwen2.5-1.5B-Instruct-GGUF", "qwen2.5-1.5b-instruct-q4_k_m.gguf",
                                             "Qwen2.5 1.5B Instruct (4-bit)", 1.0}));
}

// Speeds of the smallest model as its calibration measures them; the larger models' speeds are
// carried over by their work per token. The first figures are those of a common AVX2 laptop
// core at 2, 4 and 8 threads.
TEST(LocalModelChoice, MemoryIsTheUpperBoundAndSpeedStepsDown) {
    // Speed records are keyed by repository name, so these strings must equal those in the table;
    // a record under another name is ignored.
    const std::string small = "Qwen/Qwen2.5-1.5B-Instruct-GGUF";
    const std::string middle = "Qwen/Qwen2.5-3B-Instruct-GGUF";
    const std::string large = "unsloth/Qwen3-4B-Instruct-2507-GGUF";
    // A record holds prompt tokens per second, then answer tokens per second. The budget case
    // shows the sum: 32 and 75 give 50 s + 4 s, which is 1600 prompt tokens and 300 answer tokens,
    // and 54 s just fits. With 74.9 the answer takes 4.005 s, so the choice steps down. At 74 and
    // 25 the smallest model needs 21.6 s + 12 s, about 34 s.
    const struct {
        const char* what;
        double ramGB;
        LocalModelChoice::SpeedRecords measured;
        const char* label;
    } cases[] = {
        {"nothing measured: memory alone", 32, {}, "Qwen3 4B Instruct (4-bit)"},
        {"8 threads: the 4B letter takes 53 s", 32, {{small, {131, 37}}}, "Qwen3 4B Instruct (4-bit)"},
        {"4 threads: 4B 88 s, 3B 67 s, 1.5B 34 s", 16, {{small, {74, 25}}}, "Qwen2.5 1.5B Instruct (4-bit)"},
        {"2 threads: only the 1.5B model fits", 16, {{small, {47, 18}}}, "Qwen2.5 1.5B Instruct (4-bit)"},
        {"none fits: the smallest", 32, {{small, {10, 5}}}, "Qwen2.5 1.5B Instruct (4-bit)"},
        {"a fast machine never exceeds the memory's row", 8, {{small, {400, 100}}}, "Qwen2.5 3B Instruct (4-bit)"},
        {"below 6 GiB always the smallest", 4, {{small, {400, 100}}}, "Qwen2.5 1.5B Instruct (4-bit)"},
        {"exactly the budget fits (50 s + 4 s)", 8, {{middle, {32, 75}}}, "Qwen2.5 3B Instruct (4-bit)"},
        {"just above the budget steps down", 8, {{middle, {32, 74.9}}}, "Qwen2.5 1.5B Instruct (4-bit)"},
        // The 4B model measured slow itself outweighs the fast small one; the 3B estimate comes
        // from the 4B measurement, the closer in size: 4B 117 s, 3B 90 s.
        {"a model's own speed beats a carried-over one", 32, {{small, {131, 37}}, {large, {20, 8}}},
         "Qwen2.5 1.5B Instruct (4-bit)"},
        {"a model measured fast itself is taken", 32, {{small, {20, 8}}, {large, {100, 30}}},
         "Qwen3 4B Instruct (4-bit)"},
        {"speeds of unknown models are ignored", 32, {{"someone/else", {1, 1}}}, "Qwen3 4B Instruct (4-bit)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalModelChoice::pick(c.ramGB, c.measured).label, c.label) << c.what;
    }
}

TEST(LocalModelChoice, LetterTimeAndCarriedOverSpeeds) {
    EXPECT_DOUBLE_EQ(LocalModelChoice::letterSeconds({32, 75}), 54);
    // A speed of zero gives an infinite time, which fits no budget, so such a model is passed
    // over.
    EXPECT_TRUE(std::isinf(LocalModelChoice::letterSeconds({0, 10})));

    const LocalModelChoice::SpeedRecords measured{{"Qwen/Qwen2.5-1.5B-Instruct-GGUF", {74, 25}}};
    const auto middle = LocalModelChoice::estimate(LocalModelChoice::pick(8), measured);
    ASSERT_TRUE(middle);
    // Speed falls as work per token grows: 1.54 for the measured model against 3.09 for this one
    // roughly halves it, from 74 to about 36.9 and from 25 to about 12.5 tokens per second.
    EXPECT_NEAR(middle->promptTokensPerSecond, 74 * 1.54 / 3.09, 1e-9);
    EXPECT_NEAR(middle->answerTokensPerSecond, 25 * 1.54 / 3.09, 1e-9);
    // Without a record there is no estimate, and the choice then rests on memory alone. A model
    // outside the table gets none either, even though another model was measured.
    EXPECT_FALSE(LocalModelChoice::estimate(LocalModelChoice::pick(8), {}));
    EXPECT_FALSE(LocalModelChoice::estimate({"someone/else", "x.gguf", "X", 1}, measured));
    EXPECT_EQ(LocalModelChoice::smallest(), LocalModelChoice::pick(0));
}

TEST(LocalModelChoice, InstalledMemoryIsRoundedToWholeGiB) {
    const double memory = LocalModelChoice::installedMemoryGB();
    EXPECT_GT(memory, 0);
    // Whole numbers matter because the limits are inclusive: a machine with 12 GiB that reports
    // 11.8 would otherwise fall into the row below.
    EXPECT_EQ(memory, std::round(memory));
    EXPECT_EQ(LocalModelChoice::pick(), LocalModelChoice::pick(memory));
}

}  // namespace
}  // namespace fildor
