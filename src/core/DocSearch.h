#pragma once
// Document search over the store's full-text candidates: reciprocal-rank fusion of the full-text
// order with the order by sentence-vector similarity, and the numbered source text for answers.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/SentenceEmbedding.h"

namespace fildor {

// A stored document as the store's full-text query returns it.
struct DocCandidate {
    std::string path;
    std::string firma;
    std::string typ;
    std::string snippet;  // excerpt around the matched words; may hold line breaks
    std::string text;     // the full stored text
    std::optional<std::vector<float>> embedding;
};

// One search hit as the panel shows it.
struct DocHit {
    std::string path;
    std::string title;    // file name without its extension
    std::string snippet;  // line feeds replaced by spaces

    const std::string& id() const { return path; }
    std::filesystem::path url() const { return path; }
    bool operator==(const DocHit&) const = default;
};

namespace DocSearch {

inline constexpr double kFusionConstant = 60;
inline constexpr std::size_t kEmbeddedCharacters = 1000;
inline constexpr std::size_t kContextSources = 3;
inline constexpr std::size_t kContextCharacters = 1800;

// The system instruction that every answering back end sends with a question.
inline constexpr std::string_view answerInstructions =
    "Du beantwortest Fragen zu den Dokumenten des Nutzers. Nutze ausschließlich die nummerierten Quellen. "
    "Antworte auf Deutsch in höchstens drei Sätzen und nenne die Quelle als [1], [2] oder [3]. "
    "Steht die Antwort nicht in den Quellen, sage das ehrlich.";

// The 48 German stop words left out of queries.
const std::unordered_set<std::string>& stop();

// Lower-cased words of at least two characters between non-alphanumerics, stop words left out;
// in query order, repeats kept.
std::vector<std::string> terms(std::string_view query);

// The sentence vector of the text's first 1000 characters; absent when the embedding gives none.
std::optional<std::vector<float>> embed(std::string_view text,
                                        const SentenceEmbedding* embedding = &SentenceEmbedding::standard());

float cosine(const std::vector<float>& a, const std::vector<float>& b);

// Fuses the full-text order of `candidates` (best first) with their order by similarity to the
// query (constant 60) and returns the best `limit` hits. Exactly equal scores keep full-text order.
std::vector<DocHit> rank(std::string_view query, const std::vector<DocCandidate>& candidates, std::size_t limit,
                         const SentenceEmbedding* embedding = &SentenceEmbedding::standard());

// "[1] title", a line feed and the document's text cut to maxChars, for the first three hits,
// separated by an empty line.
std::string context(const std::vector<DocHit>& hits, const std::vector<DocCandidate>& candidates,
                    std::size_t maxChars = kContextCharacters);

}  // namespace DocSearch
}  // namespace fildor
