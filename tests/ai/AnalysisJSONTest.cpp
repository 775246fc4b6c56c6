/*
 * Checks the path from a JSON answer to document fields in two steps: decode() rejects wrong JSON
 * shapes by throwing, then fields() converts what was read. The date is interpreted only in the
 * second step, so an unreadable date costs just that field, while a wrong type costs the whole
 * answer. The last test pins the strings of two enumerations.
 */
#include <gtest/gtest.h>

#include "ai/AIMode.h"
#include "ai/AnalysisJSON.h"
#include "ai/AnalyzerSource.h"
#include "support/Dates.h"

namespace fildor {
namespace {

TEST(AnalysisJSON, DecodesAllMembersAndConverts) {
    // The key "extra" is checked nowhere below; it shows that an unknown member does not make
    // decoding throw.
    const auto answer = AnalysisJSON::decode(R"({
        "datum": "2025-03-14", "absender_firma": "  Stadtwerke  ", "dokumenttyp": "Rechnung",
        "betreff": "Strom", "betrag": "119,00 EUR", "kundennr": "K-1",
        "schlagworte": ["strom", "strom"], "namensvorschlaege": ["a", "b", "c", "d", "e"], "extra": 5})");
    const DocFields fields = answer.fields();
    ASSERT_TRUE(fields.datum);
    EXPECT_EQ(testing::localParts(*fields.datum), (testing::YearMonthDay{2025, 3, 14, 0}));
    EXPECT_EQ(fields.firma, "  Stadtwerke  ");
    EXPECT_EQ(fields.typ, "Rechnung");
    EXPECT_EQ(fields.betrag, "119,00 EUR");
    EXPECT_EQ(fields.kundennr, "K-1");
    EXPECT_EQ(fields.schlagworte, (std::vector<std::string>{"strom", "strom"}));
    // Five suggestions go in and the first three come out, whereas the repeated keyword above is
    // kept twice.
    EXPECT_EQ(fields.namensvorschlaege, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AnalysisJSON, MissingAndNullAreAbsent) {
    const DocFields fields = AnalysisJSON::decode(R"({"betrag": null, "namensvorschlaege": null})").fields();
    DocFields empty;
    EXPECT_EQ(fields, empty);
    EXPECT_EQ(AnalysisJSON::decode(R"({"namensvorschlaege": ["x", "y"]})").fields().namensvorschlaege,
              (std::vector<std::string>{"x", "y"}));
}

TEST(AnalysisJSON, WrongShapesFailTheWholeAnswer) {
    // One bad element fails its whole list, and a bare null is refused although a null member
    // counts as absent.
    for (const char* json : {R"({"betrag": 119})", R"({"betreff": true})", R"({"schlagworte": "a"})",
                             R"({"schlagworte": ["a", 1]})", R"({"namensvorschlaege": {}})", R"([])", R"("text")",
                             "", "{", "null"}) {
        EXPECT_THROW(AnalysisJSON::decode(json), AnalysisDecodeError) << json;
    }
}

TEST(AnalysisJSON, DateReadsOnlyTheFirstTenCharacters) {
    struct Case {
        const char* datum;
        bool present;
    };
    // The timestamp passes because its first ten characters are 2025-03-14; 2025-02-30 has the
    // right form but names no real day.
    for (const Case& c : {Case{"2025-03-14T10:00:00Z", true}, Case{"2025-03-14", true}, Case{"14.03.2025", false},
                          Case{"", false}, Case{"2025-02-30", false}}) {
        // Setting the member directly bypasses decode(), so only the conversion is tested.
        AnalysisJSON answer;
        answer.datum = c.datum;
        EXPECT_EQ(answer.fields().datum.has_value(), c.present) << c.datum;
    }
}

TEST(Enumerations, RawValuesAndStrictCreation) {
    EXPECT_EQ(aimodes::fromRaw("API"), AIMode::api);
    EXPECT_EQ(aimodes::fromRaw("Lokal"), AIMode::local);
    // Matching is case-sensitive: "API" is found, "api" is not.
    EXPECT_EQ(aimodes::fromRaw("api"), std::nullopt);
    EXPECT_EQ(aimodes::allCases[0], AIMode::local);
    for (AnalyzerSource source : analyzersources::allCases) {
        EXPECT_EQ(analyzersources::fromRaw(analyzersources::rawValue(source)), source);
    }
    // The round trip above would still pass if this text changed, so the literal is pinned
    // separately.
    EXPECT_EQ(analyzersources::rawValue(AnalyzerSource::mlx), "llama.cpp (lokal)");
    EXPECT_EQ(analyzersources::fromRaw("regeln"), std::nullopt);
}

}  // namespace
}  // namespace fildor
