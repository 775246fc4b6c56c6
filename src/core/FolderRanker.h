#pragma once
// Ranks the indexed folders as filing targets for a document, and finds folders by a typed name.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/DocFields.h"
#include "core/FolderCandidate.h"
#include "core/FolderIndex.h"
#include "core/SentenceEmbedding.h"

namespace fildor {

// One learned filing: key "firma|typ" (each lower-cased), the folder's path string and the time.
struct HistoryEntry {
    std::string key;
    std::string folder;
    Date date{};

    bool operator==(const HistoryEntry&) const = default;
};

// Keys "key", "folder", "date" (milliseconds since 1970, UTC). Reading throws nlohmann::json::exception.
nlohmann::json toJson(const HistoryEntry& entry);
HistoryEntry historyEntryFromJson(const nlohmann::json& json);

// The process-wide memory of folder-text vectors, keyed by the folder's profile text.
class VectorCache {
public:
    static constexpr std::size_t kMaxEntries = 50'000;

    static VectorCache& shared();

    std::optional<std::vector<double>> get(const std::string& text) const;
    // Stores the vector (nothing for an absent one) and returns it. A cache holding more than
    // kMaxEntries is emptied first.
    std::optional<std::vector<double>> put(const std::string& text, std::optional<std::vector<double>> vector);
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::vector<double>> store_;
};

namespace FolderRanker {

inline constexpr std::size_t kShortlist = 150;
inline constexpr double kHalfLifeDays = 90;
inline constexpr double kContentWeight = 0.45;
inline constexpr double kHistoryWeight = 0.4;
inline constexpr double kPickBonus = 0.15;
inline constexpr double kOverlapWeightWithVector = 0.4;
inline constexpr double kEmbeddingWeight = 0.6;

using Clock = std::chrono::system_clock;

// Best first, at most `limit`. `embedding` may be null (lexical ranking only).
std::vector<FolderCandidate> rank(std::string_view summary, std::string_view key,
                                  const std::vector<FolderProfile>& profiles, const std::vector<HistoryEntry>& history,
                                  const std::vector<std::string>& aiPick = {}, std::size_t limit = 5,
                                  const SentenceEmbedding* embedding = &SentenceEmbedding::standard(),
                                  Clock::time_point now = Clock::now(), VectorCache& cache = VectorCache::shared());

// Typed folder search: every space-separated term must occur in the folder's last four path
// components, as a substring (3 points) or in order (1 point).
std::vector<std::filesystem::path> fuzzy(std::string_view query, const std::vector<std::filesystem::path>& urls,
                                         std::size_t limit);

// Each folder's share of the matching history, older filings weighing less (half-life 90 days).
std::map<std::string, double> historyScores(const std::vector<HistoryEntry>& entries, std::string_view key,
                                            Clock::time_point now = Clock::now());
double historyScore(const std::vector<HistoryEntry>& entries, std::string_view key, std::string_view folder,
                    Clock::time_point now = Clock::now());

// Lower-cased pieces of at least three characters between non-letters/marks/numbers; sorted, unique.
std::vector<std::string> tokens(std::string_view text);
// Overlap coefficient: |a ∩ b| / min(|a|, |b|); 0 when either is empty. Both sorted and unique.
double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b);
double cosine(const std::vector<double>& a, const std::vector<double>& b);
std::string profileText(const FolderProfile& profile);
double similarity(std::string_view summary, const FolderProfile& profile,
                  const SentenceEmbedding* embedding = &SentenceEmbedding::standard());

// "/" first, then every non-empty segment: "/Docs/Auto" gives "/", "Docs", "Auto".
std::vector<std::string> pathComponents(std::string_view path);
// Whether the term's characters occur in the text in order.
bool subsequence(std::string_view term, std::string_view text);

}  // namespace FolderRanker
}  // namespace fildor
