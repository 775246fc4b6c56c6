/*
 * Checks how a naming scheme turns a document's fields into a file name, and how schemes and
 * fields pass through JSON. The name checks are a table: each row holds a scheme, the fields and
 * the full expected name, and one test body renders and compares them. Small builders supply a
 * sample document and schemes with defaults, so a row spells out little more than what it is
 * about. The JSON checks write a value, read it back and compare the whole, then feed in text that
 * must be refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/NamingScheme.h"
#include "support/Dates.h"

namespace fildor {
namespace {

using testing::localDate;

// The expected names in the table repeat these values literally, so a change here has to be
// carried through the rows. The customer number and the keywords stay unset.
DocFields sampleFields() {
    DocFields fields;
    fields.datum = localDate(2025, 3, 14);
    fields.firma = "Stadtwerke Beispiel";
    fields.typ = "Rechnung";
    fields.betreff = "Strom";
    fields.betrag = "119,00 EUR";
    return fields;
}

// The defaults are those of the standard scheme, except that the parts must be given. Arguments
// are positional: a row that needs a suffix or a casing has to spell out everything before it.
NamingScheme scheme(std::vector<NamePart> parts, std::string separator = " ", std::string dateFormat = "yyyy-MM-dd",
                    std::string prefix = "", std::string suffix = "", Casing casing = Casing::asIs) {
    return NamingScheme{std::move(parts), std::move(separator), std::move(dateFormat), std::move(prefix),
                        std::move(suffix), casing};
}

TEST(NamingScheme, StandardValues) {
    const NamingScheme& standard = NamingScheme::standard();
    EXPECT_EQ(standard.parts, (std::vector<NamePart>{NamePart::datum, NamePart::firma, NamePart::typ, NamePart::betreff}));
    EXPECT_EQ(standard.separator, " ");
    EXPECT_EQ(standard.dateFormat, "yyyy-MM-dd");
    EXPECT_EQ(standard.casing, Casing::asIs);
    EXPECT_EQ(NamingScheme{}, standard);
}

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores; GoogleTest refuses others.
struct RenderCase {
    const char* name;
    NamingScheme scheme;
    DocFields fields;
    std::string expected;
};

class Render : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Render, GivesExpectedName) { EXPECT_EQ(GetParam().scheme.render(GetParam().fields), GetParam().expected); }

DocFields withSubject(std::string betreff) {
    DocFields fields = sampleFields();
    fields.betreff = std::move(betreff);
    return fields;
}

// Empty or blank parts drop out together with their separator: a subject of " \t " between sender
// and type gives one "_", not two. "Dokument" stands in when the whole name would be empty; a
// prefix "X" alone is enough to prevent that. Characters unfit for a file name become "-" after
// joining, which is why a "/" used as separator is replaced as well. Casing also covers prefix and
// suffix: "pre Straße suf" becomes "PRE STRASSE SUF", one letter longer because ß maps to SS.
INSTANTIATE_TEST_SUITE_P(
    Cases, Render,
    ::testing::Values(
        RenderCase{"standard", NamingScheme::standard(), sampleFields(), "2025-03-14 Stadtwerke Beispiel Rechnung Strom"},
        RenderCase{"reordered_with_prefix",
                   scheme({NamePart::firma, NamePart::typ, NamePart::datum}, "_", "yyyyMMdd", "A_"), sampleFields(),
                   "A_Stadtwerke Beispiel_Rechnung_20250314"},
        RenderCase{"empty_fields_give_Dokument", NamingScheme::standard(), DocFields{}, "Dokument"},
        RenderCase{"prefix_alone", scheme({NamePart::datum, NamePart::firma}, " ", "yyyy-MM-dd", "X"), DocFields{}, "X"},
        RenderCase{"blank_part_is_skipped", scheme({NamePart::firma, NamePart::betreff, NamePart::typ}, "_"),
                   withSubject(" \t "), "Stadtwerke Beispiel_Rechnung"},
        RenderCase{"slash_in_subject", scheme({NamePart::betreff}), withSubject("Miete: März/April?"), "Miete- März-April-"},
        RenderCase{"slash_separator", scheme({NamePart::firma, NamePart::typ}, "/"), sampleFields(),
                   "Stadtwerke Beispiel-Rechnung"},
        RenderCase{"upper_maps_sharp_s_and_affixes",
                   scheme({NamePart::betreff}, " ", "yyyy", "pre ", " suf", Casing::upper), withSubject("Straße"),
                   "PRE STRASSE SUF"},
        RenderCase{"lower", scheme({NamePart::firma, NamePart::typ}, " ", "yyyy", "", "", Casing::lower), sampleFields(),
                   "stadtwerke beispiel rechnung"},
        RenderCase{"german_month_name", scheme({NamePart::datum}, " ", "d. MMMM yyyy"), sampleFields(), "14. März 2025"},
        RenderCase{"part_twice", scheme({NamePart::typ, NamePart::typ}, "+"), sampleFields(), "Rechnung+Rechnung"},
        RenderCase{"amount_part", scheme({NamePart::betrag}), sampleFields(), "119,00 EUR"}),
    [](const auto& info) { return std::string(info.param.name); });

// The values differ from the defaults in every member, so one that was dropped in writing could
// not come back right by chance.
TEST(NamingScheme, JsonRoundTripHasExactlySixKeys) {
    const NamingScheme original = scheme({NamePart::betrag, NamePart::datum}, "_", "dd.MM.yy", "p", "s", Casing::lower);
    const std::string json = original.toJson();
    const auto object = nlohmann::json::parse(json);
    EXPECT_EQ(object.size(), 6u);
    // Two plain strings in braces make a JSON array here, not an object with one key, so this also
    // checks the order of the parts.
    EXPECT_EQ(object["parts"], (nlohmann::json{"betrag", "datum"}));
    EXPECT_EQ(object["casing"], "lower");
    EXPECT_EQ(NamingScheme::fromJson(json), original);
    EXPECT_EQ(NamingScheme::fromJson(NamingScheme::standard().toJson()), NamingScheme::standard());
}

// An empty list of parts is valid, and an additional key does no harm, unlike a missing one.
TEST(NamingScheme, ReadingIgnoresKeyOrderAndUnknownKeys) {
    const auto read = NamingScheme::fromJson(
        R"({"casing":"upper","extra":1,"suffix":"","prefix":"","dateFormat":"yyyy","separator":"-","parts":[]})");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->parts.empty());
    EXPECT_EQ(read->casing, Casing::upper);
}

// Each of the first six texts has one fault: suffix missing, casing in the wrong case, part in the
// wrong case, null separator, parts not a list, a number as part. The others are no scheme object
// at all or hold a byte that is not valid UTF-8. Reading must answer all of them with an empty
// result and not with an exception.
TEST(NamingScheme, StrictReadingRejectsAnyFault) {
    const char* rejected[] = {
        R"({"parts":["datum"],"separator":" ","dateFormat":"yyyy","prefix":"","casing":"asIs"})",
        R"({"parts":["datum"],"separator":" ","dateFormat":"yyyy","prefix":"","suffix":"","casing":"Upper"})",
        R"({"parts":["Datum"],"separator":" ","dateFormat":"yyyy","prefix":"","suffix":"","casing":"asIs"})",
        R"({"parts":["datum"],"separator":null,"dateFormat":"yyyy","prefix":"","suffix":"","casing":"asIs"})",
        R"({"parts":"datum","separator":" ","dateFormat":"yyyy","prefix":"","suffix":"","casing":"asIs"})",
        R"({"parts":[1],"separator":" ","dateFormat":"yyyy","prefix":"","suffix":"","casing":"asIs"})",
        R"([])",
        "not json",
        "",
        "{\"parts\":[\"datum\"],\"separator\":\"\xff\"}",
    };
    for (const char* json : rejected) EXPECT_FALSE(NamingScheme::fromJson(json)) << json;
}

// Raw values are compared with their case. "kundennr" is a document field but no name part, so it
// is refused too.
TEST(NamePart, RawValuesTitlesAndStrictCreation) {
    EXPECT_EQ(nameparts::allCases.size(), 5u);
    EXPECT_EQ(nameparts::fromRaw("datum"), NamePart::datum);
    EXPECT_EQ(nameparts::fromRaw("Datum"), std::nullopt);
    EXPECT_EQ(nameparts::fromRaw("kundennr"), std::nullopt);
    for (NamePart part : nameparts::allCases) EXPECT_EQ(nameparts::fromRaw(nameparts::rawValue(part)), part);
    EXPECT_EQ(nameparts::title(NamePart::betreff), "Betreff");
    EXPECT_EQ(casings::fromRaw("asIs"), Casing::asIs);
    EXPECT_EQ(casings::fromRaw("ASIS"), std::nullopt);
}

TEST(DocFields, KeyedFormRoundTripsAndDatumIsOptional) {
    DocFields fields = sampleFields();
    fields.schlagworte = {"a", "b"};
    EXPECT_EQ(docFieldsFromJson(toJson(fields)), fields);
    // A document without a date is written without the key, not with null, and reads back equal.
    fields.datum.reset();
    const auto json = toJson(fields);
    EXPECT_FALSE(json.contains("datum"));
    EXPECT_EQ(docFieldsFromJson(json), fields);
    // The date is the one field shown to be optional; without the type, reading throws.
    auto missing = json;
    missing.erase("typ");
    EXPECT_THROW(docFieldsFromJson(missing), nlohmann::json::exception);
}

}  // namespace
}  // namespace fildor
