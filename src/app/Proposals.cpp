/*
 * Builds the folder, naming and recipient proposals from a document's fields and text. Ranking
 * condenses the document to a summary and a history key, runs the ranker once to find folders that
 * share words with the model's answer, and runs it again with those as picks. The top folder of
 * such a ranking can then be passed on to adapt the naming scheme to the names already in it.
 * Recipients are gathered separately, from the store, the contact lookup and the text.
 */
#include "app/Proposals.h"

#include <algorithm>

#include "core/FolderStyleLearner.h"
#include "core/RuleExtractor.h"
#include "core/UnicodeText.h"

namespace fildor::Proposals {
namespace {

// Empty parts keep their separator: "A", "" and "B" give "A", two spaces, "B".
std::string joined(const std::vector<std::string>& parts) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += ' ';
        result += parts[i];
    }
    return result;
}

// The last three path components of a folder (all when there are fewer).
std::string lastComponents(const std::filesystem::path& folder) {
    std::vector<std::string> components = FolderRanker::pathComponents(folder.string());
    // Of five components the first two are erased. The size test is needed because end() - 3 would
    // lie before the start of a shorter list.
    if (components.size() > 3) components.erase(components.begin(), components.end() - 3);
    return joined(components);
}

// Walks both lists in step and advances the smaller side, which works only on sorted input: for
// {a, d} and {b, d} it passes a, then b, and meets at d.
bool meet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Both sorted and unique.
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j) return true;
        if (*i < *j) ++i; else ++j;
    }
    return false;
}

}  // namespace

std::string summary(const DocFields& fields, std::string_view text) {
    // Cutting by graphemes rather than bytes keeps the cut from splitting a multi-byte or combined
    // character.
    const std::string start = text::toUtf8(text::firstGraphemes(text::fromUtf8(text), kSummaryCharacters));
    return joined({fields.firma, fields.typ, fields.betreff, joined(fields.schlagworte), start});
}

std::string historyKey(const DocFields& fields) { return Store::learningKey(fields.firma, fields.typ); }

std::vector<std::string> picks(const std::vector<FolderCandidate>& firstPass, const std::vector<std::string>& aiWords) {
    std::vector<std::string> result;
    const std::vector<std::string> wordTokens = FolderRanker::tokens(joined(aiWords));
    if (wordTokens.empty()) return result;
    for (const FolderCandidate& candidate : firstPass) {
        if (meet(FolderRanker::tokens(lastComponents(candidate.url)), wordTokens)) result.push_back(candidate.id());
    }
    return result;
}

std::vector<FolderCandidate> rank(const DocFields& fields, std::string_view text,
                                  const std::vector<FolderProfile>& profiles, const std::vector<HistoryEntry>& history,
                                  const std::vector<std::string>& aiWords, const SentenceEmbedding* embedding,
                                  const Clock& clock) {
    const std::string sum = summary(fields, text);
    const std::string key = historyKey(fields);
    const auto firstPass = FolderRanker::rank(sum, key, profiles, history, {}, kFirstPassLimit, embedding, clock.now());
    // Ranks all profiles again, not just the first ten. A folder beyond the first pass can
    // therefore still be returned, but never as a pick.
    return FolderRanker::rank(sum, key, profiles, history, picks(firstPass, aiWords), kFolderLimit, embedding,
                              clock.now());
}

NamingScheme adapt(const NamingScheme& scheme, const std::optional<FolderCandidate>& folder) {
    if (!folder) return scheme;
    const FolderStyle style = FolderStyleLearner::learn(FolderIndex::fileNames(folder->url, kStyleNames));
    // The threshold itself counts as enough: a confidence exactly equal to it adopts the folder's
    // style.
    if (style.confidence >= FolderStyleLearner::kAdoptionConfidence) return style.scheme(scheme);
    return scheme;
}

std::vector<std::string> recipientCandidates(std::string_view firma, std::string_view text, Store& store,
                                             const ContactLookup& contacts) {
    // The order of the three sources is their priority, since the limit below cuts from the end.
    std::vector<std::string> all = store.recipients(firma);
    // Calling an empty std::function would throw, so a missing lookup is skipped.
    if (contacts) {
        for (std::string& address : contacts(firma)) all.push_back(std::move(address));
    }
    for (std::string& address : RuleExtractor::emails(text)) all.push_back(std::move(address));

    std::vector<std::string> result;
    for (std::string& address : all) {
        // Duplicates do not use up the limit: A, B, A, C, D gives A, B, C. Addresses that differ
        // only in case count as different.
        if (result.size() == kRecipientLimit) break;
        if (std::find(result.begin(), result.end(), address) == result.end()) result.push_back(std::move(address));
    }
    return result;
}

}  // namespace fildor::Proposals
