/*
 * Splits a query into search words, ranks stored documents for it and assembles the numbered
 * source text for an answer. The position of a candidate in the list passed to rank() is its
 * full-text rank, so callers must keep that order. rank() adds a second order by vector similarity
 * where vectors exist, and context() then finds the text for the resulting hits by path in the
 * candidates. The functions keep no state between calls apart from the constant stop word set.
 */
#include "core/DocSearch.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/DirectoryListing.h"
#include "core/UnicodeText.h"

namespace fildor::DocSearch {
namespace {

// Combining marks count too, so an accent stored as its own code point does not split a word.
bool isAlphanumeric(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// At most `maxBytes` bytes of `text`, cut at a character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte left out. While it is a continuation byte the cut would fall
    // inside a character, so it moves back: "aü" with maxBytes 2 is cut to "a".
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    // A character takes at most a few dozen bytes in practice; cutting the bytes first keeps the
    // work bounded for long documents.
    const auto head = utf8Prefix(text, count * 64);
    return text::toUtf8(text::firstGraphemes(text::fromUtf8(head), count));
}

}  // namespace

// terms() looks words up after lower-casing and composing them, so an entry must be lower-case and
// composed to match.
const std::unordered_set<std::string>& stop() {
    static const std::unordered_set<std::string> words{
        "der",  "die",    "das",     "und",     "oder", "ein",   "eine", "einen", "wann", "wie",
        "was",  "wo",     "wer",     "ist",     "war",  "hat",   "habe", "mein",  "meine", "meinen",
        "ich",  "mir",    "mich",    "von",     "vom",  "zum",   "zur",  "für",   "mit",  "auf",
        "aus",  "den",    "dem",     "des",     "im",   "in",    "an",   "am",    "zu",   "lief",
        "läuft", "gibt",  "es",      "noch",    "schon", "welche", "welcher", "welches"};
    return words;
}

// For example, "Wann lief die Kfz-Versicherung?" gives "kfz" and "versicherung": the hyphen
// separates, and the other three are stop words.
std::vector<std::string> terms(std::string_view query) {
    icu::UnicodeString lowered = text::lower(text::fromUtf8(query));
    UErrorCode status = U_ZERO_ERROR;
    // Composing turns "u" plus a combining diaeresis into "ü", so both spellings yield the same
    // word. If ICU reports an error, the lower-cased text is used as it is.
    if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(lowered, status);
        if (U_SUCCESS(status)) lowered = composed;
    }
    std::vector<std::string> out;
    icu::UnicodeString piece;
    auto flush = [&] {
        if (!piece.isEmpty() && text::graphemeCount(piece) >= 2) {
            std::string word = text::toUtf8(piece);
            if (!stop().count(word)) out.push_back(std::move(word));
        }
        piece.remove();
    };
    for (int32_t i = 0; i < lowered.length();) {
        const UChar32 c = lowered.char32At(i);
        // Code points outside the basic plane take two UTF-16 units; stepping by one would read
        // half a pair.
        i += U16_LENGTH(c);
        if (isAlphanumeric(c)) piece.append(c);
        else flush();
    }
    // The last word has no separator after it to trigger the flush.
    flush();
    return out;
}

// A null embedding or a text without a vector gives nullopt, which makes rank() rely on the
// full-text order alone.
std::optional<std::vector<float>> embed(std::string_view text, const SentenceEmbedding* embedding) {
    if (!embedding) return std::nullopt;
    const auto vector = embedding->vector(firstCharacters(text, kEmbeddedCharacters));
    if (!vector) return std::nullopt;
    return std::vector<float>(vector->begin(), vector->end());
}

float cosine(const std::vector<float>& a, const std::vector<float>& b) { return cosineSimilarity(a, b); }

// Each list adds 1 / (60 + position) to a path's score. If A is first in full text but has no
// vector, and B is second there and first by similarity, A gets 1/60 = 0.017 and B gets 1/61 +
// 1/60 = 0.033, so B wins.
std::vector<DocHit> rank(std::string_view query, const std::vector<DocCandidate>& candidates, std::size_t limit,
                         const SentenceEmbedding* embedding) {
    if (candidates.empty()) return {};
    // Paths in the order they first appear in the full-text list; that order also settles ties.
    std::vector<std::string> paths;
    // Maps a path to its index in paths, scores and representative, which must grow together.
    std::unordered_map<std::string, std::size_t> slot;
    std::vector<double> scores;
    std::vector<const DocCandidate*> representative;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        auto [it, inserted] = slot.try_emplace(candidate.path, paths.size());
        if (inserted) {
            paths.push_back(candidate.path);
            scores.push_back(0);
            representative.push_back(&candidate);
        }
        // Candidates sharing a path add up in one score, and the first of them supplies the
        // snippet.
        scores[it->second] += 1.0 / (kFusionConstant + static_cast<double>(i));
    }

    if (const auto queryVector = embed(query, embedding)) {
        struct Similar {
            std::size_t candidate;
            float cosine;
        };
        std::vector<Similar> byVector;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // A candidate without a vector is left out of this order but keeps its full-text
            // score; positions count only those with one.
            if (candidates[i].embedding) byVector.push_back({i, cosine(*queryVector, *candidates[i].embedding)});
        }
        std::stable_sort(byVector.begin(), byVector.end(),
                         [](const Similar& a, const Similar& b) { return a.cosine > b.cosine; });
        for (std::size_t j = 0; j < byVector.size(); ++j) {
            scores[slot.at(candidates[byVector[j].candidate].path)] += 1.0 / (kFusionConstant + static_cast<double>(j));
        }
    }

    std::vector<std::size_t> order(paths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorting indices rather than the paths keeps the three parallel lists aligned.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });

    std::vector<DocHit> hits;
    for (std::size_t k = 0; k < order.size() && k < limit; ++k) {
        const std::size_t index = order[k];
        DocHit hit{paths[index], DirectoryListing::baseName(paths[index]), representative[index]->snippet};
        std::replace(hit.snippet.begin(), hit.snippet.end(), '\n', ' ');
        hits.push_back(std::move(hit));
    }
    return hits;
}

std::string context(const std::vector<DocHit>& hits, const std::vector<DocCandidate>& candidates, std::size_t maxChars) {
    std::unordered_map<std::string, const DocCandidate*> byPath;
    // try_emplace keeps the first candidate of a repeated path, the same one rank() takes the
    // snippet from.
    for (const auto& candidate : candidates) byPath.try_emplace(candidate.path, &candidate);
    std::string out;
    for (std::size_t n = 0; n < hits.size() && n < kContextSources; ++n) {
        const auto& hit = hits[n];
        const auto found = byPath.find(hit.path);
        // A hit whose path is not among the candidates falls back to its snippet.
        const std::string& body = found != byPath.end() ? found->second->text : hit.snippet;
        if (n > 0) out += "\n\n";
        out += "[" + std::to_string(n + 1) + "] " + hit.title + "\n" + firstCharacters(body, maxChars);
    }
    return out;
}

}  // namespace fildor::DocSearch
