/*
 * Checks document search with small made-up candidates: how a query becomes terms, how rank merges
 * and orders candidates, and what context passes on as numbered sources. The order of the
 * candidates in the vector is their full-text order. A stub with a fixed query vector makes the
 * second order, by cosine, predictable; with nullptr as embedding the full-text order alone
 * decides.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/DocSearch.h"

namespace fildor {
namespace {

DocCandidate candidate(std::string path, std::string snippet = "", std::string text = "",
                       std::optional<std::vector<float>> embedding = std::nullopt) {
    return DocCandidate{std::move(path), "", "", std::move(snippet), std::move(text), std::move(embedding)};
}

// The query sits at (1, 0); documents carry vectors chosen by the test.
class UnitQueryEmbedding : public SentenceEmbedding {
public:
    std::optional<std::vector<double>> vector(std::string_view) const override { return std::vector<double>{1, 0}; }
    int version() const override { return 1; }
};

std::vector<float> atCosine(float c) { return {c, std::sqrt(1 - c * c)}; }

std::vector<std::string> paths(const std::vector<DocHit>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.path);
    return out;
}

TEST(DocSearch, Terms) {
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // Terms come back in lower case, in query order and with repeats. Stop words and single
    // characters are left out, so "e-mail" keeps only "mail". Capital umlauts must be lowered
    // before the stop list is asked, or "LÄUFT" would stay. Search operators become plain words,
    // and quotes and control characters only separate.
    const Case cases[] = {
        {"", {}},
        {"wann ist es", {}},
        {"a b c", {}},
        {"Der Vertrag", {"vertrag"}},
        {"Rechnung für Strom", {"rechnung", "strom"}},
        {"Wann endet mein Mobilfunkvertrag?", {"endet", "mobilfunkvertrag"}},
        {"Rechnung 2024/25", {"rechnung", "2024", "25"}},
        {"e-mail", {"mail"}},
        {"Strom strom STROM", {"strom", "strom", "strom"}},
        {"WANN LÄUFT", {}},
        {"\"NEAR\"(a* AND b) OR \x01 --", {"near", "and", "or"}},
    };
    for (const auto& c : cases) EXPECT_EQ(DocSearch::terms(c.query), c.expected) << c.query;
}

TEST(DocSearch, StopWordsAndInstructionsAreFixed) {
    EXPECT_EQ(DocSearch::stop().size(), 48u);
    EXPECT_TRUE(DocSearch::stop().count("läuft"));
    EXPECT_EQ(DocSearch::answerInstructions,
              "Du beantwortest Fragen zu den Dokumenten des Nutzers. Nutze ausschließlich die nummerierten Quellen. "
              "Antworte auf Deutsch in höchstens drei Sätzen und nenne die Quelle als [1], [2] oder [3]. Steht die "
              "Antwort nicht in den Quellen, sage das ehrlich.");
}

TEST(DocSearch, Cosine) {
    EXPECT_EQ(DocSearch::cosine({1, 0}, {0, 1}), 0.f);
    EXPECT_NEAR(DocSearch::cosine({1, 2}, {2, 4}), 1.f, 1e-6);
    // Unequal lengths, a zero vector and empty vectors have no cosine; the answer is 0 instead of
    // a read past the end or a division by zero.
    EXPECT_EQ(DocSearch::cosine({1, 2}, {1}), 0.f);
    EXPECT_EQ(DocSearch::cosine({0, 0}, {1, 2}), 0.f);
    EXPECT_EQ(DocSearch::cosine({}, {}), 0.f);
}

TEST(DocSearch, RankWithoutEmbeddingFollowsFullTextOrder) {
    EXPECT_TRUE(DocSearch::rank("strom", {}, 8).empty());
    std::vector<DocCandidate> candidates;
    for (int i = 0; i < 20; ++i) candidates.push_back(candidate("/D/Dok " + std::to_string(i) + ".pdf"));
    const auto hits = DocSearch::rank("strom", candidates, 8, nullptr);
    ASSERT_EQ(hits.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(hits[i].path, "/D/Dok " + std::to_string(i) + ".pdf");
    EXPECT_EQ(hits[0].title, "Dok 0");
}

TEST(DocSearch, RankFusesBothOrdersAndEqualScoresKeepFullTextOrder) {
    const UnitQueryEmbedding embedding;
    const std::vector<DocCandidate> candidates{candidate("/X.pdf", "", "", atCosine(0.5f)),
                                               candidate("/Y.pdf", "", "", atCosine(0.8f)),
                                               candidate("/Z.pdf", "", "", atCosine(0.1f))};
    // X is first by text and second by cosine, Y the other way round. Both get 1/60 + 1/61, so the
    // tie leaves X in front.
    EXPECT_EQ(paths(DocSearch::rank("q", candidates, 8, &embedding)),
              (std::vector<std::string>{"/X.pdf", "/Y.pdf", "/Z.pdf"}));

    // A clearly closer vector lifts a document over a better full-text rank; one without a
    // vector only gets its full-text term.
    const std::vector<DocCandidate> lifted{candidate("/A.pdf"), candidate("/B.pdf", "", "", atCosine(0.2f)),
                                           candidate("/C.pdf", "", "", atCosine(0.9f))};
    // C gets 1/62 + 1/60 = 0.03280, B gets 2/61 = 0.03279 and A only 1/60 = 0.01667.
    EXPECT_EQ(paths(DocSearch::rank("q", lifted, 8, &embedding)),
              (std::vector<std::string>{"/C.pdf", "/B.pdf", "/A.pdf"}));
}

TEST(DocSearch, RepeatedPathsAddUpUnderTheFirstCandidate) {
    const std::vector<DocCandidate> candidates{candidate("/a.pdf", "erster"), candidate("/b.pdf", "b"),
                                               candidate("/c.pdf", "c"), candidate("/c.pdf", "zweiter")};
    const auto hits = DocSearch::rank("q", candidates, 8, nullptr);
    // c: 1/62 + 1/63 beats b: 1/61.
    ASSERT_EQ(hits.size(), 3u);
    // a has 1/60 and so stays ahead of b. The second entry for c adds its score without becoming a
    // hit of its own.
    EXPECT_EQ(paths(hits), (std::vector<std::string>{"/c.pdf", "/a.pdf", "/b.pdf"}));
    EXPECT_EQ(hits[0].snippet, "c");
}

TEST(DocSearch, HitTitleAndSnippet) {
    const auto hits = DocSearch::rank(
        "q", {candidate("/D/2025-03-01 Telekom Mobilfunkvertrag.pdf", "Rechnung\nStrom\n")}, 8, nullptr);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].title, "2025-03-01 Telekom Mobilfunkvertrag");
    EXPECT_EQ(hits[0].snippet, "Rechnung Strom ");
}

TEST(DocSearch, EmbedReadsTheFirstThousandCharacters) {
    // Exactly at the limit, so what is appended afterwards must not change the vector.
    std::string text(1000, 'a');
    const auto head = DocSearch::embed(text);
    ASSERT_TRUE(head);
    EXPECT_EQ(DocSearch::embed(text + " Zusatz am Ende"), head);
    // No word to embed and no embedding to ask both give an empty optional.
    EXPECT_FALSE(DocSearch::embed("?!"));
    EXPECT_FALSE(DocSearch::embed("Strom", nullptr));
}

TEST(DocSearch, ContextNumbersTheFirstThreeHits) {
    const std::string telekom = "Telekom Deutschland Mobilfunkvertrag Laufzeit 24 Monate endet am 30.06.2026";
    const std::vector<DocCandidate> candidates{candidate("/D/2025-03-01 Telekom Mobilfunkvertrag.pdf", "", telekom),
                                               candidate("/D/lang.pdf", "", std::string(5000, 'x'))};
    const DocHit telekomHit{"/D/2025-03-01 Telekom Mobilfunkvertrag.pdf", "2025-03-01 Telekom Mobilfunkvertrag", "s"};
    // The text is found by the hit's path and wins over the snippet "s".
    EXPECT_EQ(DocSearch::context({telekomHit}, candidates), "[1] 2025-03-01 Telekom Mobilfunkvertrag\n" + telekom);
    EXPECT_EQ(DocSearch::context({}, candidates), "");

    const std::vector<DocHit> five{telekomHit,
                                   {"/D/lang.pdf", "lang", "s"},
                                   {"/D/fehlt.pdf", "fehlt", "nur der Ausschnitt"},
                                   {"/D/vier.pdf", "vier", "4"},
                                   {"/D/fünf.pdf", "fünf", "5"}};
    const std::string context = DocSearch::context(five, candidates);
    // "lang" is cut from 5000 to 1800 characters, "fehlt" has no candidate and falls back to its
    // snippet, and hits four and five are dropped.
    EXPECT_EQ(context, "[1] 2025-03-01 Telekom Mobilfunkvertrag\n" + telekom + "\n\n[2] lang\n" + std::string(1800, 'x') +
                           "\n\n[3] fehlt\nnur der Ausschnitt");
    // The limit counts characters and not bytes: "äöü" takes six bytes in UTF-8, and a limit of 2
    // keeps "äö", which takes four.
    EXPECT_EQ(DocSearch::context({{"/D/ü.pdf", "ü", "äöü"}}, {}, 2), "[1] ü\näö");
}

}  // namespace
}  // namespace fildor
