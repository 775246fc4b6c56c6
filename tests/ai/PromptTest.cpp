/*
 * Checks the text and the JSON schema that Prompt hands out for a scanned document. The fixed
 * instruction is cut out of a prompt built from empty input and then serves as the expected start
 * in the tests that compare whole prompts. Those tests therefore pin what follows it: the optional
 * example list and the text section.
 */
#include <gtest/gtest.h>

#include "ai/Prompt.h"

namespace fildor {
namespace {

// The 357 counts bytes, not characters, so the number must change along with the wording of the
// instruction.
const std::string kInstruction = Prompt::build("", {}).substr(0, 357);

TEST(Prompt, InstructionIsFixed) {
    EXPECT_EQ(kInstruction.substr(0, 40), "Analysiere dieses gescannte Dokument (OC");
    EXPECT_NE(kInstruction.find("schlagworte (3\u20138)"), std::string::npos);
    EXPECT_EQ(kInstruction.back(), '.');
}

TEST(Prompt, WithoutExamplesNoHeading) {
    EXPECT_EQ(Prompt::build("Brieftext", {}), kInstruction + "\nText:\nBrieftext");
    EXPECT_EQ(Prompt::build("", {}), kInstruction + "\nText:\n");
}

TEST(Prompt, ExamplesAsDashedLinesAfterTheHeading) {
    EXPECT_EQ(Prompt::build("T", {"A", "B"}),
              kInstruction + "\nBeispiele für Dateinamen im Zielordner (Stil übernehmen, ohne Endung):\n- A\n- B\n\nText:\nT");
}

TEST(Prompt, TextIsCutToSixThousandCharacters) {
    std::string text;
    for (int i = 0; i < 5999; ++i) text += "e\u0301";  // one character each
    // 5999 accented letters and the x make exactly 6000 characters in 17,998 bytes, so y is the
    // first one cut.
    const std::string kept = text + "x";
    EXPECT_EQ(Prompt::build(kept + "y", {}), kInstruction + "\nText:\n" + kept);
    EXPECT_EQ(Prompt::build(kept, {}), kInstruction + "\nText:\n" + kept);
}

TEST(Prompt, SchemaShape) {
    const nlohmann::json schema = Prompt::schema();
    EXPECT_EQ(schema.size(), 3u);
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["properties"].size(), 8u);
    EXPECT_EQ(schema["properties"]["datum"], (nlohmann::json{{"type", "string"}, {"description", "yyyy-MM-dd"}}));
    EXPECT_EQ(schema["properties"]["schlagworte"]["items"], (nlohmann::json{{"type", "string"}}));
    EXPECT_EQ(schema["required"],
              (nlohmann::json{"absender_firma", "dokumenttyp", "betreff", "schlagworte", "namensvorschlaege"}));
}

}  // namespace
}  // namespace fildor
