#pragma once
// What the pipeline proposes from a document's fields: ranked target folders (two passes, so that
// folders named like the model's words get a bonus), the naming scheme adapted to the top folder's
// own style, and up to three recipients.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/DocFields.h"
#include "core/FolderCandidate.h"
#include "core/FolderIndex.h"
#include "core/FolderRanker.h"
#include "core/NamingScheme.h"
#include "core/SentenceEmbedding.h"
#include "core/Store.h"

namespace fildor::Proposals {

inline constexpr std::size_t kFirstPassLimit = 10;
inline constexpr std::size_t kFolderLimit = 5;
inline constexpr std::size_t kRecipientLimit = 3;
inline constexpr std::size_t kStyleNames = 40;
inline constexpr std::size_t kSummaryCharacters = 300;

// The company's contact addresses (the address book); none when there is no lookup.
using ContactLookup = std::function<std::vector<std::string>(std::string_view firma)>;

// firma, typ, betreff, the keywords joined by spaces and the text's first 300 user-perceived
// characters, joined by single spaces; empty parts are kept.
std::string summary(const DocFields& fields, std::string_view text);
// "firma|typ", each lower-cased.
std::string historyKey(const DocFields& fields);
// The paths of the candidates, in their order, whose last three path components share a token
// with the model words.
std::vector<std::string> picks(const std::vector<FolderCandidate>& firstPass, const std::vector<std::string>& aiWords);

// At most five folders, best first. The first pass (at most 10, no picks) only decides the picks;
// the second pass gives them the ranker's bonus. No model words: no picks. `embedding` may be null.
std::vector<FolderCandidate> rank(const DocFields& fields, std::string_view text,
                                  const std::vector<FolderProfile>& profiles, const std::vector<HistoryEntry>& history,
                                  const std::vector<std::string>& aiWords,
                                  const SentenceEmbedding* embedding = &SentenceEmbedding::standard(),
                                  const Clock& clock = Clock::system());

// The scheme in the style of the folder's first 40 file names when that style's confidence
// reaches 0.5; otherwise, and without a folder, the scheme unchanged.
NamingScheme adapt(const NamingScheme& scheme, const std::optional<FolderCandidate>& folder);

// Learned addresses for the company, then its contact addresses, then the addresses in the text;
// each address once (compared exactly), at most three.
std::vector<std::string> recipientCandidates(std::string_view firma, std::string_view text, Store& store,
                                             const ContactLookup& contacts = {});

}  // namespace fildor::Proposals
