/*
 * Checks the steps that turn extracted fields into proposals: the text and key used for ranking,
 * the bias towards folders the model named, the naming scheme copied from a folder and the list of
 * recipients. Most steps are called alone with small hand-made inputs. Ranking is compared with a
 * direct call of FolderRanker and with its bonus constant, so a change there shows up here too.
 * The scheme and recipient tests work on real files and a real database in a temporary folder.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Proposals.h"
#include "support/FakeClock.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::TemporaryFolder;

std::vector<std::string> paths(const std::vector<FolderCandidate>& candidates) {
    std::vector<std::string> result;
    for (const auto& candidate : candidates) result.push_back(candidate.id());
    return result;
}

// Sets the path alone; the score and other members keep their defaults, which is enough for picks
// and adapt.
FolderCandidate candidate(const std::string& path) {
    FolderCandidate result;
    result.url = path;
    return result;
}

DocFields fieldsOf(std::string firma, std::string typ, std::vector<std::string> schlagworte = {}) {
    DocFields fields;
    fields.firma = std::move(firma);
    fields.typ = std::move(typ);
    fields.schlagworte = std::move(schlagworte);
    return fields;
}

TEST(Proposals, SummaryAndHistoryKey) {
    const DocFields fields = fieldsOf("Finanzamt", "Bescheid", {"steuer", "2024"});
    // Five parts are joined by single spaces. The one between typ and the keywords is empty here,
    // hence the two spaces after "Bescheid".
    EXPECT_EQ(Proposals::summary(fields, "Text"), "Finanzamt Bescheid  steuer 2024 Text");
    EXPECT_EQ(Proposals::historyKey(fields), "finanzamt|bescheid");
    // The separator stays when firma is empty, so the key still tells which half is missing.
    EXPECT_EQ(Proposals::historyKey(fieldsOf("", "Rechnung")), "|rechnung");

    // The text's first 300 user-perceived characters: "ä" written decomposed is one of them.
    std::string text;
    for (int i = 0; i < 299; ++i) text += "x";
    text += "a\xCC\x88" "zzz";
    // The four spaces are the joints between four empty parts and the text. 299 letters plus "ä"
    // make 300 characters but 302 bytes, as the decomposed "ä" takes three; "zzz" is cut off.
    EXPECT_EQ(Proposals::summary(DocFields{}, text), "    " + text.substr(0, 299 + 3));
}

TEST(Proposals, PicksAreFoldersNamedLikeTheModelWords) {
    const std::vector<FolderCandidate> firstPass{candidate("/Docs/Steuern/2025"), candidate("/Docs/St"),
                                                 candidate("/Archiv/Jahre/Alt/Belege"), candidate("/Docs/Auto")};
    // The word may match a folder above the last one: "Steuern" is the parent of "2025" here.
    EXPECT_EQ(Proposals::picks(firstPass, {"Steuern"}), (std::vector<std::string>{"/Docs/Steuern/2025"}));
    // Two letters are too short to count, although "/Docs/St" has exactly that name and "Steuern"
    // begins with it.
    EXPECT_TRUE(Proposals::picks(firstPass, {"St"}).empty());
    // "Archiv" lies above the last three components.
    EXPECT_TRUE(Proposals::picks(firstPass, {"Archiv"}).empty());
    // Empty words match nothing. The phrase "auto 2025" covers both results by itself, since it
    // contains "2025" and, apart from case, "Auto". The picks keep the order of the first pass.
    EXPECT_EQ(Proposals::picks(firstPass, {"", "", "Steuerbescheid", "auto 2025"}),
              (std::vector<std::string>{"/Docs/Steuern/2025", "/Docs/Auto"}));
    EXPECT_TRUE(Proposals::picks(firstPass, {}).empty());
}

TEST(Proposals, WithoutModelWordsTheRankingIsUnbiased) {
    testing::FakeClock clock;
    std::vector<FolderProfile> profiles;
    // Eight folders, more than the five that a ranking returns, so the limit is tested as well.
    for (int i = 0; i < 8; ++i)
        profiles.push_back({"/R/Ordner" + std::to_string(i), {i % 2 ? "Telekom Rechnung" : "Urlaub Strand"}});
    const DocFields fields = fieldsOf("Telekom", "Rechnung");
    const auto ranking = Proposals::rank(fields, "Text", profiles, {}, {}, nullptr, clock);
    // With no model words the result must equal one plain ranking with a limit of five and no
    // picks.
    EXPECT_EQ(ranking, FolderRanker::rank(Proposals::summary(fields, "Text"), "telekom|rechnung", profiles, {}, {}, 5,
                                          nullptr, clock.now()));
    EXPECT_EQ(ranking.size(), 5u);
}

// Eleven folders that score alike; the one named like the model word gets the bonus only when
// the first pass (at most ten) holds it.
TEST(Proposals, OnlyTheFirstTenCanBePicked) {
    testing::FakeClock clock;
    const DocFields fields = fieldsOf("Telekom", "Rechnung");
    for (const bool eleventh : {false, true}) {
        SCOPED_TRACE(eleventh ? "Steuern 11th" : "Steuern 10th");
        std::vector<FolderProfile> profiles;
        // Adding 10 gives two-digit names, F11 onwards, so sorting by path and order of insertion
        // agree. "Steuern" comes after them either way and lands in tenth or eleventh place.
        for (int i = 1; i <= (eleventh ? 10 : 9); ++i)
            profiles.push_back({"/R/F" + std::to_string(10 + i), {"Telekom"}});
        profiles.push_back({"/R/Steuern", {"Telekom"}});
        const auto ranking = Proposals::rank(fields, "", profiles, {}, {"Steuern"}, nullptr, clock);
        ASSERT_EQ(ranking.size(), 5u);
        if (eleventh) {
            const auto ranked = paths(ranking);
            // Left out of the first pass, the folder cannot be picked. It gets no bonus and stays
            // outside the five, which keep equal scores.
            EXPECT_EQ(std::count(ranked.begin(), ranked.end(), "/R/Steuern"), 0);
            EXPECT_DOUBLE_EQ(ranking.front().score, ranking.back().score);
        } else {
            EXPECT_EQ(ranking.front().id(), "/R/Steuern");
            // The scores were level before, so the lead over the second folder is exactly the
            // bonus.
            EXPECT_NEAR(ranking.front().score - ranking[1].score, FolderRanker::kPickBonus, 1e-9);
        }
    }
}

TEST(Proposals, AdaptsTheSchemeFromHalfConfidenceOn) {
    TemporaryFolder temp;
    // Both settings differ from what the folders below suggest, so a scheme that was adapted
    // cannot be mistaken for the configured one.
    NamingScheme configured;
    configured.dateFormat = "dd.MM.yyyy";
    configured.prefix = "P-";

    struct Row {
        const char* name;
        std::vector<std::string> files;
        bool adapts;
    };
    // The last two rows bracket the threshold: 0.45 keeps the configured scheme and exactly 0.5
    // already adapts it, so the comparison includes one half.
    const std::vector<Row> rows{
        {"no files", {}, false},
        {"one file", {"2024-01-10 Telekom.pdf"}, false},
        {"names without date or separator", {"Rechnung.pdf", "Vertrag.pdf", "Brief.pdf"}, false},
        {"half with spaces, no date (0.45)", {"a b.pdf", "c d.pdf", "ef.pdf", "gh.pdf"}, false},
        {"dates without separator (exactly 0.5)", {"20240110.pdf", "20240211.pdf"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made even when the row has no files, so that "no files" tests an empty folder and not a
        // missing one.
        const auto folder = temp.makeFolder(row.name);
        for (const auto& file : row.files) temp.writeFile(std::string(row.name) + "/" + file);
        const NamingScheme adapted = Proposals::adapt(configured, candidate(folder.string()));
        EXPECT_EQ(adapted != configured, row.adapts);
        if (row.adapts) {
            EXPECT_EQ(adapted.dateFormat, "yyyyMMdd");
        }
    }

    temp.writeFile("snake/telekom_rechnung_20240110.pdf");
    temp.writeFile("snake/stadtwerke_abschlag_20240211.pdf");
    temp.writeFile("snake/finanzamt_bescheid_20240312.pdf");
    // Three names that agree in style change four things at once: the date moves to the end, its
    // format becomes yyyyMMdd, "_" separates the parts and letters are lower case.
    const NamingScheme snake = Proposals::adapt(NamingScheme::standard(), candidate((temp / "snake").string()));
    EXPECT_EQ(snake.parts.back(), NamePart::datum);
    EXPECT_EQ(snake.dateFormat, "yyyyMMdd");
    EXPECT_EQ(snake.separator, "_");
    EXPECT_EQ(snake.casing, Casing::lower);

    // No top folder, or one that is gone from the disk, gives the configured scheme back unchanged
    // instead of an error.
    EXPECT_EQ(Proposals::adapt(configured, std::nullopt), configured);
    EXPECT_EQ(Proposals::adapt(configured, candidate((temp / "missing").string())), configured);
}

TEST(Proposals, RecipientsLearnedThenContactsThenText) {
    TemporaryFolder temp;
    Store store(temp / "fildor.sqlite");
    store.recordRecipient("Telekom", "a@telekom.de");
    auto contacts = [](std::string_view firma) {
        return firma == "Telekom" ? std::vector<std::string>{"a@telekom.de", "b@telekom.de"} : std::vector<std::string>{};
    };
    const std::string text = "Schreiben Sie an c@telekom.de oder d@telekom.de";
    EXPECT_EQ(Proposals::recipientCandidates("Telekom", text, store, contacts),
              (std::vector<std::string>{"a@telekom.de", "b@telekom.de", "c@telekom.de"}));

    // Most used first; exact comparison keeps two spellings of one address.
    store.recordRecipient("Stadtwerke", "Info@Stadtwerke.de");
    store.recordRecipient("Stadtwerke", "rechnung@stadtwerke.de");
    store.recordRecipient("stadtwerke", "rechnung@stadtwerke.de");
    EXPECT_EQ(Proposals::recipientCandidates("Stadtwerke", "Mail: info@stadtwerke.de", store),
              (std::vector<std::string>{"rechnung@stadtwerke.de", "Info@Stadtwerke.de", "info@stadtwerke.de"}));
    // No company, no contact lookup and no address in the text: the result is an empty list.
    EXPECT_TRUE(Proposals::recipientCandidates("", "kein Kontakt", store).empty());
}

}  // namespace
}  // namespace fildor
