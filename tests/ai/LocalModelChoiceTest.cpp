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

TEST(LocalModelChoice, InstalledMemoryIsRoundedToWholeGiB) {
    const double memory = LocalModelChoice::installedMemoryGB();
    EXPECT_GT(memory, 0);
    EXPECT_EQ(memory, std::round(memory));
    EXPECT_EQ(LocalModelChoice::pick(), LocalModelChoice::pick(memory));
}

}  // namespace
}  // namespace fildor
