/*
 * Searches the grammar text that jsonGrammar builds from a schema for rules that must or must not
 * occur, and checks the German error for a schema it cannot translate.
 */
#include <gtest/gtest.h>

#include "ai/MLXAnalyzer.h"
#include "core/AppError.h"
#include "llm/JsonGrammar.h"

namespace fildor {
namespace {

TEST(JsonGrammar, AllowsAtMostOneSpaceBetweenTokensAndBoundsTexts) {
    const std::string grammar = jsonGrammar(MLXAnalyzer::boundedAnalysisSchema());
    EXPECT_NE(grammar.find("root ::= "), std::string::npos);
    EXPECT_NE(grammar.find("space ::= | \" \"\n"), std::string::npos);
    EXPECT_EQ(grammar.find("[ \\t]{0,20}"), std::string::npos);
    EXPECT_NE(grammar.find("{0,80}"), std::string::npos);  // a bounded text
}

TEST(JsonGrammar, UnusableSchemaFailsInGerman) {
    try {
        // The reference points at a definition the schema does not contain, so no rule can be
        // derived for the property.
        jsonGrammar(nlohmann::json{{"type", "object"}, {"properties", {{"a", {{"$ref", "#/nirgends"}}}}}});
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "Das Antwortschema konnte nicht in eine Grammatik übersetzt werden.");
    }
}

}  // namespace
}  // namespace fildor
