/*
 * Checks how a folder is chosen for a document from shared words, past filings under a matching
 * key, a list of picked folders and, if given, sentence vectors. The expected scores add up as
 * 0.45 for text similarity, 0.4 for the folder's share of the history and 0.15 for a pick. Within
 * the similarity a vector takes 0.6 and word overlap 0.4; without a vector the overlap counts in
 * full. A counting and a fixed embedding serve where calls or cosines must be known, and the time
 * is passed in. Further tests cover the vector cache, the folder search, JSON and the embedding
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/FolderRanker.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A constant instead of the real time, so that history weights come out the same on every run.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1'750'000'000));

// The clock may tick finer than Date's milliseconds, so the cast has to be explicit. kNow is in
// whole seconds, so it loses nothing.
Date daysBefore(int days) { return std::chrono::time_point_cast<std::chrono::milliseconds>(kNow - days * 24h); }

// Without names the folder is known by its path alone, and its text is just the last path
// components.
FolderProfile profile(const std::string& path, std::vector<std::string> names = {}) {
    return FolderProfile{path, std::move(names)};
}

// Counts the texts it is asked for; vectors come from the program's embedding.
class CountingEmbedding : public SentenceEmbedding {
public:
    std::optional<std::vector<double>> vector(std::string_view text) const override {
        ++calls;
        return SentenceEmbedding::standard().vector(text);
    }
    int version() const override { return 1; }
    // Mutable because vector() is const in the interface; atomic so that the count would hold even
    // with calls from several threads.
    mutable std::atomic<int> calls{0};
};

// Places the summary at (1, 0) and every folder text at a fixed vector.
class FixedEmbedding : public SentenceEmbedding {
public:
    // An absent folder vector plays an embedding that finds nothing to work with in a text.
    FixedEmbedding(std::string summary, std::optional<std::vector<double>> folder)
        : summary_(std::move(summary)), folder_(std::move(folder)) {}
    std::optional<std::vector<double>> vector(std::string_view text) const override {
        // The comparison is exact: a test has to pass rank() or similarity() the very string given
        // here, or the summary gets the folder's vector too.
        if (text == summary_) return std::vector<double>{1, 0};
        return folder_;
    }
    int version() const override { return 1; }

private:
    std::string summary_;
    std::optional<std::vector<double>> folder_;
};

// With a null embedding the score is word overlap plus history, and the arithmetic can be followed
// by hand.
TEST(FolderRanker, RanksByNamesAndHistoryWithoutEmbedding) {
    const std::vector<FolderProfile> profiles{profile("/Docs/Auto", {"TÜV Bericht", "Versicherung Kasko"}),
                                              profile("/Docs/Steuern/2025", {"Finanzamt Bescheid", "Steuererklärung"})};
    const std::vector<HistoryEntry> history{{"finanzamt|bescheid", "/Docs/Steuern/2025", daysBefore(0)}};
    const auto result = FolderRanker::rank("Finanzamt Bescheid Einkommensteuer", "finanzamt|bescheid", profiles, history,
                                           {}, 5, nullptr, kNow);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].url, "/Docs/Steuern/2025");
    // Two of the three summary words (finanzamt, bescheid) occur in the folder text, giving 0.45 *
    // 2/3 = 0.3. The only history entry gives this folder a share of 1, worth another 0.4.
    EXPECT_NEAR(result[0].score, 0.7, 1e-12);
    // The breadcrumb holds the last three path components. The root counts as one, so it drops out
    // here but shows up for the shorter /Docs/Auto below.
    EXPECT_EQ(result[0].breadcrumb, (std::vector<std::string>{"Docs", "Steuern", "2025"}));
    EXPECT_EQ(result[1].url, "/Docs/Auto");
    EXPECT_EQ(result[1].score, 0);
    EXPECT_EQ(result[1].breadcrumb, (std::vector<std::string>{"/", "Docs", "Auto"}));
    EXPECT_EQ(result[0].id(), "/Docs/Steuern/2025");
    // A limit of zero and an empty folder list both give an empty result rather than an error.
    EXPECT_TRUE(FolderRanker::rank("x", "", profiles, {}, {}, 0, nullptr, kNow).empty());
    EXPECT_TRUE(FolderRanker::rank("x", "", {}, {}, {}, 5, nullptr, kNow).empty());
}

// Shares are relative: each folder's weight is divided by the sum over the matching entries, so
// the two shares add up to 1.
TEST(FolderRanker, HistoryHalvesEveryNinetyDays) {
    const std::vector<HistoryEntry> history{{"abc", "/x", daysBefore(365)}, {"abc", "/y", daysBefore(0)}};
    const auto shares = FolderRanker::historyScores(history, "abc", kNow);
    // The entry of today weighs 1, the one from 365 days ago 2^(-365/90), about 0.060. The newer
    // folder therefore gets 1 / 1.060, about 0.943.
    const double expected = 1.0 / (1.0 + std::pow(2.0, -365.0 / 90.0));
    EXPECT_NEAR(shares.at("/y"), expected, 1e-12);
    EXPECT_NEAR(shares.at("/x"), 1 - expected, 1e-12);
    EXPECT_NEAR(expected, 0.943, 0.001);
    // The lookup for a single folder has to agree with the map of all shares.
    EXPECT_NEAR(FolderRanker::historyScore(history, "abc", "/y", kNow), expected, 1e-12);
}

// An entry counts when its key starts with the same head, the part up to and including the bar. If
// that part is empty, the type takes its place, so "|rechnung" looks for entries starting with
// "rechnung|". Keys with neither part match only an identical key.
TEST(FolderRanker, HistoryKeyMatching) {
    struct Case {
        const char* name;
        std::string key;
        std::string entryKey;
        bool counts;
    };
    const Case cases[] = {
        {"same key", "stadtwerke|rechnung", "stadtwerke|rechnung", true},
        {"same company other type", "stadtwerke|rechnung", "stadtwerke|abschlag", true},
        {"company must end at the bar", "stadtwerke|rechnung", "stadtwerkex|rechnung", false},
        {"no company: type is the head", "|rechnung", "rechnung|brief", true},
        {"no company: other empty company", "|rechnung", "|brief", false},
        {"empty key matches only itself", "", "", true},
        {"empty key against bar", "", "|", false},
        {"bar key matches only itself", "|", "|", true},
        {"bar key against empty", "|", "", false},
    };
    for (const auto& c : cases) {
        const std::vector<HistoryEntry> history{{c.entryKey, "/f", daysBefore(1)}};
        const auto shares = FolderRanker::historyScores(history, c.key, kNow);
        // A folder without a matching entry is missing from the map instead of being listed with
        // 0, so presence alone tells whether the entry counted.
        EXPECT_EQ(shares.count("/f") == 1, c.counts) << c.name;
    }
}

// A date ahead of the clock is treated as age zero. Without that limit an entry two days ahead
// would weigh 2^(2/90), more than 1, and push the other below one half.
TEST(FolderRanker, FutureEntriesWeighLikeNow) {
    const std::vector<HistoryEntry> history{
        {"a|b", "/future", std::chrono::time_point_cast<std::chrono::milliseconds>(kNow + 48h)},
        {"a|b", "/now", daysBefore(0)}};
    const auto shares = FolderRanker::historyScores(history, "a|b", kNow);
    EXPECT_DOUBLE_EQ(shares.at("/future"), 0.5);
    EXPECT_DOUBLE_EQ(shares.at("/now"), 0.5);
}

// No folder shares a word with the summary and there is no history, so the pick alone decides: /c
// gets 0.15 and the rest stay at 0. Folders with equal scores keep the order in which they were
// passed in.
TEST(FolderRanker, ModelPickBonusAndTies) {
    const std::vector<FolderProfile> profiles{profile("/a"), profile("/b"), profile("/c"), profile("/d")};
    const auto result = FolderRanker::rank("Nichts Passendes", "x|y", profiles, {}, {"/c"}, 5, nullptr, kNow);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0].url, "/c");
    EXPECT_DOUBLE_EQ(result[0].score, 0.15);
    EXPECT_EQ(result[1].url, "/a");
    EXPECT_EQ(result[2].url, "/b");
    EXPECT_EQ(result[3].url, "/d");
}

// No folder shares a word with the summary, so all tie and the shortlist takes the first 150 of
// the 200. The last folder can only be scored by the vector already in the cache.
TEST(FolderRanker, ShortlistBoundsNewVectorsAndCachedVectorsStillCount) {
    VectorCache cache;
    CountingEmbedding embedding;
    std::vector<FolderProfile> profiles;
    for (int i = 0; i < 200; ++i) profiles.push_back(profile("/Ablage/Ordner" + std::to_string(i), {"Brief"}));
    // The last folder has a vector already, although it falls outside the shortlist.
    const std::string lastText = FolderRanker::profileText(profiles.back());
    // Computed by the standard embedding directly, so that it does not show up in the count.
    cache.put(lastText, SentenceEmbedding::standard().vector(lastText));

    // The limit equals the number of folders, so the last one is sure to be in the result and the
    // search for it below finds an element.
    const auto result = FolderRanker::rank("Stadtwerke Rechnung Strom", "", profiles, {}, {}, 200, &embedding, kNow, cache);
    EXPECT_EQ(embedding.calls, 151);  // the summary plus the shortlist
    // The 150 new folder vectors and the one put in beforehand. The summary's vector is not kept,
    // which is why the second run still has to ask for it.
    EXPECT_EQ(cache.size(), 151u);

    // Without its vector the last folder would score 0 (no word in common).
    const auto& last = *std::find_if(result.begin(), result.end(),
                                     [&](const FolderCandidate& c) { return c.url == profiles.back().url; });
    const auto summaryVector = SentenceEmbedding::standard().vector("Stadtwerke Rechnung Strom");
    const double c = FolderRanker::cosine(*summaryVector, *cache.get(lastText));
    // The word overlap is 0, leaving only the vector's part: the cosine, not below 0, times 0.6,
    // and that times the 0.45 for similarity.
    EXPECT_DOUBLE_EQ(last.score, 0.45 * std::min(std::max(c, 0.0) * 0.6, 1.0));

    embedding.calls = 0;
    FolderRanker::rank("Stadtwerke Rechnung Strom", "", profiles, {}, {}, 5, &embedding, kNow, cache);
    EXPECT_EQ(embedding.calls, 1);  // the shortlisted folders' vectors come from the cache
}

TEST(FolderRanker, NegativeCosineAddsNothing) {
    VectorCache cache;
    const std::vector<FolderProfile> profiles{profile("/D/Strom", {"Stadtwerke Rechnung"})};
    const std::string summary = "Stadtwerke Rechnung Abschlag";
    const FixedEmbedding opposite(summary, std::vector<double>{-1, 0});
    const auto withVector = FolderRanker::rank(summary, "", profiles, {}, {}, 5, &opposite, kNow, cache);
    const auto lexical = FolderRanker::rank(summary, "", profiles, {}, {}, 5, nullptr, kNow);
    // The summary and the folder text have three tokens each and share two, stadtwerke and
    // rechnung; the single letter D is no token.
    const double jac = 2.0 / 3.0;
    // Having a vector lowers the weight of the words from 1 to 0.4, so the score is 0.12 here
    // against 0.3 without an embedding.
    EXPECT_NEAR(withVector[0].score, 0.45 * 0.4 * jac, 1e-12);
    EXPECT_NEAR(lexical[0].score, 0.45 * jac, 1e-12);

    // No vector for the folder text: the lexical score stays, and nothing is cached.
    VectorCache empty;
    const FixedEmbedding none(summary, std::nullopt);
    EXPECT_NEAR(FolderRanker::rank(summary, "", profiles, {}, {}, 5, &none, kNow, empty)[0].score, 0.45 * jac, 1e-12);
    EXPECT_EQ(empty.size(), 0u);
}

// The bound is checked before an insert and the whole cache is dropped, not single entries.
TEST(FolderRanker, CacheIsEmptiedAboveItsBound) {
    VectorCache cache;
    // The loop runs up to and including kMaxEntries. The last put finds exactly 50,000 entries,
    // which is not yet above the bound, and so makes 50,001.
    for (std::size_t i = 0; i <= VectorCache::kMaxEntries; ++i) cache.put("t" + std::to_string(i), std::vector<double>{1});
    EXPECT_EQ(cache.size(), 50'001u);
    // This put finds 50,001 entries, clears them all and then stores its own, which leaves one.
    cache.put("neu", std::vector<double>{2});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get("neu"), (std::vector<double>{2}));
    // An absent vector is handed back as absent and not stored, so it takes up no entry.
    EXPECT_FALSE(cache.put("nichts", std::nullopt));
    EXPECT_EQ(cache.size(), 1u);
}

TEST(FolderRanker, TokensOverlapCosineAndProfileText) {
    EXPECT_EQ(FolderRanker::tokens("Finanzamt Bescheid Einkommensteuer"),
              (std::vector<std::string>{"bescheid", "einkommensteuer", "finanzamt"}));
    // Tokens are lower-cased, sorted and unique, and pieces of one or two letters fall away.
    // Umlauts stay, unlike in the embedding's fold().
    EXPECT_EQ(FolderRanker::tokens("für z.B. 2025 ab ÜBER über"), (std::vector<std::string>{"2025", "für", "über"}));
    // The shared tokens are divided by the size of the smaller set: 2 / min(2, 4) = 1. A short
    // summary is thus not penalised for a folder with many names.
    EXPECT_EQ(FolderRanker::jaccard({"a", "b"}, {"a", "b", "c", "d"}), 1.0);
    EXPECT_EQ(FolderRanker::jaccard({}, {"a"}), 0.0);
    EXPECT_DOUBLE_EQ(FolderRanker::cosine({1, 2}, {2, 4}), 1.0);
    EXPECT_EQ(FolderRanker::cosine({1, 0}, {0, 1}), 0.0);
    // Vectors of different length and zero vectors give 0, so neither case reads past the end or
    // divides by zero.
    EXPECT_EQ(FolderRanker::cosine({1, 0}, {1}), 0.0);
    EXPECT_EQ(FolderRanker::cosine({0, 0}, {1, 1}), 0.0);
    EXPECT_EQ(FolderRanker::profileText(profile("/Docs/Steuern/2025", {"Finanzamt Bescheid", "Steuererklärung"})),
              "Docs Steuern 2025 Finanzamt Bescheid Steuererklärung");
    EXPECT_EQ(FolderRanker::profileText(profile("/Docs/Auto")), "/ Docs Auto");
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i) many.push_back("n" + std::to_string(i));
    // Only the first ten names enter the text, which is also the cache key: a change to a later
    // name leaves the vector valid.
    EXPECT_EQ(FolderRanker::profileText(profile("/a", many)), "/ a n0 n1 n2 n3 n4 n5 n6 n7 n8 n9");
}

// Both summary words occur in the folder, so the overlap is 1. An equal vector gives 0.6 + 0.4 =
// 1, an opposite one leaves just the 0.4.
TEST(FolderRanker, SimilarityWithAndWithoutEmbedding) {
    const auto p = profile("/Docs/Steuern", {"Finanzamt Bescheid"});
    EXPECT_DOUBLE_EQ(FolderRanker::similarity("Finanzamt Bescheid", p, nullptr), 1.0);
    const FixedEmbedding same("Finanzamt Bescheid", std::vector<double>{1, 0});
    EXPECT_DOUBLE_EQ(FolderRanker::similarity("Finanzamt Bescheid", p, &same), 1.0);
    const FixedEmbedding opposite("Finanzamt Bescheid", std::vector<double>{-1, 0});
    EXPECT_DOUBLE_EQ(FolderRanker::similarity("Finanzamt Bescheid", p, &opposite), 0.4);
}

// Every term of the query has to match a path, as a substring or at least as letters in order. In
// "steu 25" the second term rules out 2024, which has no 5. Equal scores keep the input order,
// hence 2025 before 2024.
TEST(FolderRanker, FuzzySearch) {
    const std::vector<std::filesystem::path> folders{"/D/Steuern/2025", "/D/Steuern/2024", "/D/Auto/2025"};
    struct Case {
        const char* query;
        std::vector<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"steu 25", {"/D/Steuern/2025"}},
        {"stn", {"/D/Steuern/2025", "/D/Steuern/2024"}},
        {"STEU", {"/D/Steuern/2025", "/D/Steuern/2024"}},
        {"auto", {"/D/Auto/2025"}},
        {"   ", {}},
        {"", {}},
        {"xyz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderRanker::fuzzy(c.query, folders, 8), c.expected) << c.query;
    EXPECT_EQ(FolderRanker::fuzzy("steu", folders, 1), std::vector<std::filesystem::path>{"/D/Steuern/2025"});
    // Substring hits (3) beat subsequence hits (1); deeper paths lose a point per four components.
    const std::vector<std::filesystem::path> mixed{"/a/b/c/d/e/f/g/Strom", "/Sxtxrxoxm", "/Strom"};
    // /Strom scores 3. The deep path loses two points for its depth, 3 - 2 = 1, and so ties with
    // the subsequence hit, which loses none.
    EXPECT_EQ(FolderRanker::fuzzy("strom", mixed, 8),
              (std::vector<std::filesystem::path>{"/Strom", "/a/b/c/d/e/f/g/Strom", "/Sxtxrxoxm"}));
    // A repeated term counts as often as it is typed, also in a long paste.
    const std::vector<std::filesystem::path> tied{"/Sxtxrxoxm", "/a/b/c/d/e/f/g/Strom"};
    EXPECT_EQ(FolderRanker::fuzzy("strom", tied, 8), tied);
    std::string pasted;
    for (int i = 0; i < 5000; ++i) pasted += "Strom ";
    // The depth is deducted once per folder, not per term: 5000 * 3 - 2 = 14998 beats 5000 * 1,
    // which breaks the tie seen above.
    EXPECT_EQ(FolderRanker::fuzzy(pasted, tied, 8),
              (std::vector<std::filesystem::path>{"/a/b/c/d/e/f/g/Strom", "/Sxtxrxoxm"}));
    EXPECT_TRUE(FolderRanker::subsequence("", "abc"));
    EXPECT_TRUE(FolderRanker::subsequence("stn", "//d/steuern/2025"));
    EXPECT_FALSE(FolderRanker::subsequence("25", "//d/steuern/2024"));
    EXPECT_TRUE(FolderRanker::subsequence("üb", "/prüfberichte"));
}

// Two in three folders contain the word Rechnung, so far more match than fit the shortlist. The
// number of vectors made still must not grow with the number of folders.
TEST(FolderRanker, TwentyThousandProfilesGiveFiveCandidates) {
    std::vector<FolderProfile> profiles;
    const char* words[] = {"Datei", "Rechnung", "Brief"};
    for (int n = 0; n < 20'000; ++n) {
        profiles.push_back(profile("/Docs/Bereich" + std::to_string(n % 40) + "/Thema" + std::to_string(n),
                                   {std::string(words[n % 3]) + " " + std::to_string(n),
                                    std::string(words[(n + 1) % 3]) + " " + std::to_string(n)}));
    }
    VectorCache cache;
    const auto result = FolderRanker::rank("Stadtwerke Rechnung Strom Abschlag", "stadtwerke|rechnung", profiles, {},
                                           {}, 5, &SentenceEmbedding::standard(), kNow, cache);
    EXPECT_EQ(result.size(), 5u);
    EXPECT_LE(cache.size(), FolderRanker::kShortlist);
}

TEST(FolderRanker, HistoryEntryJsonRoundTrip) {
    const HistoryEntry entry{"telekom|rechnung", "/D/Telefon", daysBefore(3)};
    const auto json = toJson(entry);
    EXPECT_EQ(json.at("key"), "telekom|rechnung");
    EXPECT_EQ(historyEntryFromJson(json), entry);
    // A missing field is reported by the JSON library's exception, so callers reading stored
    // entries have to expect it.
    EXPECT_THROW(historyEntryFromJson(nlohmann::json{{"key", "a"}}), nlohmann::json::exception);
}

TEST(SentenceEmbedding, FoldsCaseAndAccentsAndIsNormalisedAndFrozen) {
    const auto& embedding = SentenceEmbedding::standard();
    EXPECT_EQ(HashingSentenceEmbedding::fold("Straße MÜLLER Café"), "strasse muller cafe");
    // Text without letters or digits has no vector at all, rather than a zero vector, so callers
    // must check before they dereference.
    EXPECT_FALSE(embedding.vector(""));
    EXPECT_FALSE(embedding.vector(" - ! ? "));
    const auto a = embedding.vector("Mobilfunkvertrag Telekom");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), HashingSentenceEmbedding::kDimension);
    double norm = 0;
    for (double v : *a) norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-12);
    EXPECT_EQ(embedding.vector("MOBILFUNKVERTRAG telekom"), a);
    const auto related = embedding.vector("Wann endet mein Mobilfunkvertrag?");
    const auto unrelated = embedding.vector("Finanzamt Bescheid Einkommensteuer");
    EXPECT_GT(FolderRanker::cosine(*a, *related), FolderRanker::cosine(*a, *unrelated));
    // The compound and its separate words have no token in common, so word overlap would give 0;
    // the vectors still see a likeness.
    EXPECT_GT(FolderRanker::cosine(*embedding.vector("Stromrechnung"), *embedding.vector("Rechnung Strom")), 0.2);

    // Stored vectors depend on these exact values: a change here needs a new version.
    const auto frozen = *embedding.vector("Rechnung");
    EXPECT_EQ(embedding.version(), 1);
    EXPECT_NEAR(frozen[238], 0.71066905451870144, 1e-15);
    EXPECT_NEAR(frozen[18], 0.24873416908154547, 1e-15);
    EXPECT_NEAR(frozen[46], -0.24873416908154547, 1e-15);
    // Counting the non-zero entries also catches a change that adds or removes entries beyond the
    // three positions checked above.
    EXPECT_EQ(std::count_if(frozen.begin(), frozen.end(), [](double v) { return v != 0; }), 9);
}

}  // namespace
}  // namespace fildor
