#include <gtest/gtest.h>

#include "ai/Prompt.h"

namespace fildor {
namespace {

TEST(Prompt, InstructionIs357BytesAndEndsWithTextBlock) {
    const std::string prompt = Prompt::build("", {});
    ASSERT_GE(prompt.size(), 357u);
    EXPECT_EQ(prompt.substr(357), "\nText:\n");
}

}  // namespace
}  // namespace fildor
