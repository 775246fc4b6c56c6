/*
 * Checks how a folder's naming habits are learned from its file names and applied to new ones.
 * learn() turns a list of names into a FolderStyle with date format, date position, separator,
 * casing, samples and a confidence. scheme() then lays that style over a base NamingScheme, whose
 * render() builds the name. The last test takes a style to JSON and back, where damaged input
 * gives an empty optional instead of an exception.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unicode/gregocal.h>

#include "core/FolderStyleLearner.h"

namespace fildor {
namespace {

using Position = FolderStyle::DatePosition;

// Each row gives a folder's file names and the style expected from them. A trait that too few
// names share falls back to a neutral value: no date, a space as separator, casing as it is.
TEST(FolderStyleLearner, StyleTable) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> dateFormat;
        Position position;
        std::string separator;
        Casing casing;
        double confidence;
    };
    const Case cases[] = {
        {"date first, longest pattern wins the tie",
         {"2024-01-05 Strom Rechnung.pdf", "2024-02-05 Strom Rechnung.pdf", "2024-03-09 Gas Vertrag.pdf"},
         "yyyy-MM-dd", Position::front, " ", Casing::asIs, 1.0},
        {"compact date last, lower case",
         {"strom_rechnung_20240105.pdf", "gas_vertrag_20240209.pdf", "bank_brief_20240301.pdf"},
         "yyyyMMdd", Position::back, "_", Casing::lower, 1.0},
        {"one date of four is not enough",
         {"2024-01-05_a.pdf", "b_x.pdf", "c_y.pdf", "d_z.pdf"}, std::nullopt, Position::none, "_", Casing::lower, 1.0},
        {"no dates, all with a space", {"A b.pdf", "C d.pdf", "E f.pdf", "G h.pdf"}, std::nullopt, Position::none, " ",
         Casing::asIs, 0.7},
        {"no dates, two of four with a separator", {"A b.pdf", "C d.pdf", "Ef.pdf", "Gh.pdf"}, std::nullopt,
         Position::none, " ", Casing::asIs, 0.45},
        {"spaced dash before underscore", {"Stadtwerke - Angebot_2024", "Telekom - Vertrag_2023"}, std::nullopt,
         Position::none, " - ", Casing::asIs, 0.7},
        {"dashes inside dates are no separator", {"2024-01-05 Rechnung", "2024-01-06Rechnung"}, "yyyy-MM-dd",
         Position::front, " ", Casing::asIs, 0.75},
        {"a date in the middle counts for nothing", {"Rechnung 12345678 vom 20240105", "Brief 1 vom 20240106"},
         "yyyyMMdd", Position::back, " ", Casing::asIs, 1.0},
        {"capitals", {"RECHNUNG 2024", "VERTRAG 2023"}, std::nullopt, Position::none, " ", Casing::upper, 0.7},
        {"digits only", {"123.pdf", "456.pdf"}, std::nullopt, Position::none, " ", Casing::asIs, 0.2},
        {"German capitals", {"ÄRGER ÜBER", "STRASSE"}, std::nullopt, Position::none, " ", Casing::upper, 0.45},
        {"mixed case", {"Rechnung a", "rechnung b"}, std::nullopt, Position::none, " ", Casing::asIs, 0.7},
    };
    for (const auto& c : cases) {
        const auto style = FolderStyleLearner::learn(c.files);
        EXPECT_EQ(style.dateFormat, c.dateFormat) << c.name;
        EXPECT_EQ(style.datePosition, c.position) << c.name;
        EXPECT_EQ(style.separator, c.separator) << c.name;
        EXPECT_EQ(style.casing, c.casing) << c.name;
        // In these rows, half the confidence is the share of names containing the separator. The
        // rest is 0.5 if some name carries a date and 0.2 if none does. Two of four names with a
        // space and no dates give 0.25 + 0.2 = 0.45.
        EXPECT_DOUBLE_EQ(style.confidence, c.confidence) << c.name;
    }
}

// At least two usable names are needed. Names starting with a dot are left out before counting, so
// "Nur eins.pdf" beside ".hidden" is still just one.
TEST(FolderStyleLearner, TooFewUsableNamesGiveTheEmptyStyle) {
    const std::vector<std::vector<std::string>> inputs{
        {}, {"Rechnung.pdf"}, {".DS_Store", ".pdf", ".versteckt.txt"}, {"Nur eins.pdf", ".hidden"}};
    for (const auto& names : inputs) EXPECT_EQ(FolderStyleLearner::learn(names), FolderStyle{});
}

TEST(FolderStyleLearner, SamplesAreTheFirstEightNamesWithoutExtension) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("Datei " + std::to_string(i) + ".tar.gz");
    const auto style = FolderStyleLearner::learn(names);
    ASSERT_EQ(style.samples.size(), 8u);
    // Only the last extension is cut off, so ".tar" remains part of the name.
    EXPECT_EQ(style.samples[0], "Datei 0.tar");
    EXPECT_EQ(style.samples[7], "Datei 7.tar");
}

// Takes the whole way from file names to a finished name: the date moves to the end, and
// separator, date format and casing come from the folder.
TEST(FolderStyle, AdaptsTheStandardSchemeAndRendersInTheFolderStyle) {
    const auto style = FolderStyleLearner::learn(
        {"strom_rechnung_20240105.pdf", "gas_vertrag_20240209.pdf", "bank_brief_20240301.pdf"});
    const auto scheme = style.scheme(NamingScheme::standard());
    EXPECT_EQ(scheme.parts, (std::vector<NamePart>{NamePart::firma, NamePart::typ, NamePart::betreff, NamePart::datum}));
    EXPECT_EQ(scheme.separator, "_");
    EXPECT_EQ(scheme.dateFormat, "yyyyMMdd");
    EXPECT_EQ(scheme.casing, Casing::lower);

    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    // Clears the current time the calendar starts with; otherwise its milliseconds would remain in
    // the date.
    calendar.clear();
    // ICU counts months from 0, so 2 is March. Noon keeps the day well away from midnight.
    calendar.set(2025, 2, 14, 12, 0, 0);
    DocFields fields;
    // ICU gives the time as a double in milliseconds since the epoch, hence the cast.
    fields.datum = Date(std::chrono::milliseconds(static_cast<long long>(calendar.getTime(status))));
    fields.firma = "Stadtwerke Beispiel";
    fields.typ = "Rechnung";
    fields.betreff = "Strom";
    // The separator goes only between parts: the space inside the company name stays, while the
    // lower casing reaches the whole text.
    EXPECT_EQ(scheme.render(fields), "stadtwerke beispiel_rechnung_strom_20250314");
}

TEST(FolderStyle, SchemeMovesAddsOrDropsTheDatePart) {
    NamingScheme base;
    // The date sits in the middle, so that moving it to the front and dropping it both change the
    // list.
    base.parts = {NamePart::firma, NamePart::datum, NamePart::typ};
    base.prefix = "P";
    base.suffix = "S";
    FolderStyle front;
    front.dateFormat = "dd.MM.yyyy";
    front.datePosition = Position::front;
    const auto moved = front.scheme(base);
    EXPECT_EQ(moved.parts, (std::vector<NamePart>{NamePart::datum, NamePart::firma, NamePart::typ}));
    EXPECT_EQ(moved.dateFormat, "dd.MM.yyyy");
    // Prefix and suffix are not part of a learned style and have to come through from the base.
    EXPECT_EQ(moved.prefix, "P");
    EXPECT_EQ(moved.suffix, "S");

    NamingScheme noDate;
    noDate.parts = {NamePart::firma, NamePart::typ};
    FolderStyle back = front;
    back.datePosition = Position::back;
    // The base has no date part here, so the style has to add one, not just move it.
    EXPECT_EQ(back.scheme(noDate).parts, (std::vector<NamePart>{NamePart::firma, NamePart::typ, NamePart::datum}));

    // A style without dates drops the date part.
    const FolderStyle undated = FolderStyleLearner::learn({"2024-01-05_a.pdf", "b_x.pdf", "c_y.pdf", "d_z.pdf"});
    const auto dropped = undated.scheme(base);
    EXPECT_EQ(dropped.parts, (std::vector<NamePart>{NamePart::firma, NamePart::typ}));
    // The base's format is kept even though no part uses it any more, because the style has none
    // to put in its place.
    EXPECT_EQ(dropped.dateFormat, base.dateFormat);
    // An absent format with a position (only ever built by hand) keeps the parts.
    FolderStyle odd;
    odd.datePosition = Position::back;
    EXPECT_EQ(odd.scheme(base).parts, base.parts);
}

TEST(FolderStyle, JsonRoundTrip) {
    const auto style = FolderStyleLearner::learn({"2024-01-05 Strom.pdf", "2024-02-05 Gas.pdf"});
    const auto json = style.toJson();
    EXPECT_EQ(json.at("dateFormat"), "yyyy-MM-dd");
    EXPECT_EQ(json.at("datePosition"), "front");
    EXPECT_EQ(json.at("casing"), "asIs");
    EXPECT_EQ(FolderStyle::fromJson(json), style);

    const FolderStyle empty;
    const auto emptyJson = empty.toJson();
    // An absent format is left out of the JSON, not written as null. A missing "dateFormat" is
    // therefore valid, and the key is not among the required ones below.
    EXPECT_FALSE(emptyJson.contains("dateFormat"));
    EXPECT_EQ(FolderStyle::fromJson(emptyJson), empty);

    for (const char* key : {"datePosition", "separator", "casing", "samples", "confidence"}) {
        auto broken = json;
        broken.erase(key);
        EXPECT_FALSE(FolderStyle::fromJson(broken)) << key;
    }
    auto badRaw = json;
    badRaw["datePosition"] = "Front";
    // Raw values are matched with their exact case; an unknown one refuses the whole style instead
    // of falling back to a default.
    EXPECT_FALSE(FolderStyle::fromJson(badRaw));
    auto badType = json;
    badType["confidence"] = "1";
    // A number written as a string is not converted, and the wrong type gives an empty optional,
    // unlike historyEntryFromJson, which throws.
    EXPECT_FALSE(FolderStyle::fromJson(badType));
    EXPECT_EQ(datepositions::fromRaw("none"), Position::none);
    EXPECT_FALSE(datepositions::fromRaw("mitte"));
}

}  // namespace
}  // namespace fildor
