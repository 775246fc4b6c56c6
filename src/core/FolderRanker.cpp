/*
 * Ranks folders as places for a summarised text and finds folders by a typed query. The ranking
 * adds up three signals: words shared with the folder's path and file names (refined by embedding
 * vectors when there are some), the folder's age-weighted share of matching history entries, and a
 * bonus for picked folders. One text per folder, built from its path and newest names, feeds both
 * the word overlap and the embedding, and is also the key under which its vector is cached. That
 * cache is the state that outlives a call, and a mutex guards it. The typed search works on path
 * text alone and uses neither history nor vectors.
 */
#include "core/FolderRanker.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/UnicodeText.h"

namespace fildor {

// The date is written as a bare count of its own ticks and read back below as milliseconds, so the
// two functions agree only while Date counts in milliseconds.
nlohmann::json toJson(const HistoryEntry& entry) {
    return nlohmann::json{{"key", entry.key},
                          {"folder", entry.folder},
                          {"date", entry.date.time_since_epoch().count()}};
}

// A missing field or one of the wrong type throws from the JSON library, so no half-filled entry
// is returned.
HistoryEntry historyEntryFromJson(const nlohmann::json& json) {
    HistoryEntry entry;
    entry.key = json.at("key").get<std::string>();
    entry.folder = json.at("folder").get<std::string>();
    entry.date = Date(std::chrono::milliseconds(json.at("date").get<long long>()));
    return entry;
}

VectorCache& VectorCache::shared() {
    static VectorCache cache;
    return cache;
}

// Returns a copy made under the lock, because a put on another thread may clear the whole store at
// any moment and would leave a reference dangling.
std::optional<std::vector<double>> VectorCache::get(const std::string& text) const {
    std::lock_guard guard(lock_);
    const auto found = store_.find(text);
    if (found == store_.end()) return std::nullopt;
    return found->second;
}

// Hands its argument back so that a caller can store and use a vector in one step. A missing
// vector is passed through without being stored, so the same text is computed again next time.
std::optional<std::vector<double>> VectorCache::put(const std::string& text, std::optional<std::vector<double>> vector) {
    if (!vector) return vector;
    std::lock_guard guard(lock_);
    // The size is tested before the insert, so the store can reach kMaxEntries + 1 entries. The
    // next put then drops them all rather than choosing which to keep.
    if (store_.size() > kMaxEntries) store_.clear();
    store_[text] = *vector;
    return vector;
}

std::size_t VectorCache::size() const {
    std::lock_guard guard(lock_);
    return store_.size();
}

namespace FolderRanker {
namespace {

bool isAscii(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string lowerText(std::string_view text) { return isAscii(text) ? asciiLower(text) : text::lowerUtf8(text); }

bool isTokenCodePoint(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// The first non-empty piece between bars: "a|b" and "|a|b" both give "a". A key that is empty or
// holds only bars gives "§", so the result is never empty.
std::string keyHead(std::string_view key) {
    std::size_t start = 0;
    while (start <= key.size()) {
        const auto bar = key.find('|', start);
        const auto end = bar == std::string_view::npos ? key.size() : bar;
        if (end > start) return std::string(key.substr(start, end - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return "§";
}

// Halves with every kHalfLifeDays of age: 1 for a new entry, 0.5 after one half-life, 0.25 after
// two. A date in the future counts as age zero, so no entry weighs more than 1.
double weight(const HistoryEntry& entry, Clock::time_point now) {
    const double age = std::chrono::duration<double>(now - std::chrono::time_point_cast<Clock::duration>(entry.date)).count();
    return std::pow(2.0, -std::max(age, 0.0) / 86'400.0 / kHalfLifeDays);
}

std::vector<std::string> lastComponents(const std::vector<std::string>& components, std::size_t count) {
    const std::size_t from = components.size() > count ? components.size() - count : 0;
    return {components.begin() + static_cast<std::ptrdiff_t>(from), components.end()};
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

struct Working {
    // Points into the profiles given to rank, so a record is usable only while that vector lives
    // and stays unchanged.
    const FolderProfile* profile;
    std::string path;
    std::string text;
    double jac;
    // The part of the score that does not depend on content: history share and pick bonus, both
    // already weighted.
    double base;
};

}  // namespace

// A leading slash becomes a component of its own, while repeated and trailing slashes add nothing:
// "/a//b/" gives "/", "a", "b". The root therefore counts wherever components are counted or cut
// to the last few.
std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    if (!path.empty() && path.front() == '/') components.emplace_back("/");
    std::size_t start = 0;
    while (start < path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) components.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return components;
}

// Lowercase runs of letters and digits at least three characters long, sorted and without
// duplicates: "Invoice 12 of ACME acme" gives "acme", "invoice". jaccard relies on that order and
// uniqueness.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    if (isAscii(text)) {
        std::string current;
        auto flush = [&] {
            if (current.size() >= 3) out.push_back(current);
            current.clear();
        };
        for (char c : text) {
            if (c >= 'A' && c <= 'Z') current.push_back(static_cast<char>(c - 'A' + 'a'));
            else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) current.push_back(c);
            else flush();
        }
        // A word that runs to the end of the text has no separator after it to flush it.
        flush();
    } else {
        const icu::UnicodeString lowered = text::lower(text::fromUtf8(text));
        icu::UnicodeString current;
        std::size_t characters = 0;
        auto flush = [&] {
            if (characters >= 3) out.push_back(text::toUtf8(current));
            current.remove();
            characters = 0;
        };
        for (int32_t i = 0; i < lowered.length();) {
            const UChar32 c = lowered.char32At(i);
            // Steps by whole code points, so a character stored as a surrogate pair is classified
            // and counted once.
            i += U16_LENGTH(c);
            if (isTokenCodePoint(c)) {
                current.append(c);
                // A mark joins the character before it, so it adds no character of its own.
                if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0 || characters == 0) ++characters;
            } else {
                flush();
            }
        }
        flush();
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Walks two sorted lists without duplicates in step and divides the common words by the size of
// the shorter list. Two words that both occur in a list of twenty thus give 2 / 2 = 1, and a long
// list of file names does not dilute the match. An empty list gives 0, which also avoids dividing
// by zero.
double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return 0;
    std::size_t common = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) ++i;
        else if (*j < *i) ++j;
        else {
            ++common;
            ++i;
            ++j;
        }
    }
    return static_cast<double>(common) / static_cast<double>(std::min(a.size(), b.size()));
}

double cosine(const std::vector<double>& a, const std::vector<double>& b) { return cosineSimilarity(a, b); }

// The last three path components and up to ten file names. Since this text is the cache key in
// rank, a folder whose names change gets a new vector instead of the old one.
std::string profileText(const FolderProfile& profile) {
    std::vector<std::string> parts = lastComponents(pathComponents(profile.url.string()), 3);
    const std::size_t names = std::min<std::size_t>(profile.recentNames.size(), 10);
    parts.insert(parts.end(), profile.recentNames.begin(), profile.recentNames.begin() + static_cast<std::ptrdiff_t>(names));
    return joined(parts, " ");
}

double similarity(std::string_view summary, const FolderProfile& profile, const SentenceEmbedding* embedding) {
    const std::string text = profileText(profile);
    const double overlap = jaccard(tokens(summary), tokens(text));
    if (!embedding) return std::min(overlap, 1.0);
    double closeness = 0;
    const auto a = embedding->vector(summary);
    const auto b = embedding->vector(text);
    if (a && b) {
        const double distance = 1.0 - cosine(*a, *b);
        // A cosine that is not a number leaves the closeness at 0, and so does a negative one, so
        // the embedding can never lower the result below the overlap part.
        if (std::isfinite(distance)) closeness = std::max(1.0 - distance, 0.0);
    }
    return std::min(kOverlapWeightWithVector * overlap + kEmbeddingWeight * closeness, 1.0);
}

std::map<std::string, double> historyScores(const std::vector<HistoryEntry>& entries, std::string_view key,
                                            Clock::time_point now) {
    // The bar keeps heads from matching as mere beginnings: for key "bill|x" the prefix is
    // "bill|", which takes in "bill|y" but not "billing|y".
    const std::string prefix = keyHead(key) + "|";
    std::map<std::string, double> sums;
    double total = 0;
    for (const auto& entry : entries) {
        if (entry.key != key && !std::string_view(entry.key).starts_with(prefix)) continue;
        const double w = weight(entry, now);
        sums[entry.folder] += w;
        total += w;
    }
    // Nothing matched, or the weights are so old that they came out as zero; either way there is
    // nothing to divide by.
    if (total <= 0) return {};
    // Turns the sums into shares that add up to 1: weights 1 and 0.5 in two folders become about
    // 0.67 and 0.33.
    for (auto& [folder, sum] : sums) sum /= total;
    return sums;
}

double historyScore(const std::vector<HistoryEntry>& entries, std::string_view key, std::string_view folder,
                    Clock::time_point now) {
    double inFolder = 0;
    double total = 0;
    for (const auto& entry : entries) {
        if (entry.key != key && !key.starts_with(keyHead(entry.key))) continue;
        const double w = weight(entry, now);
        total += w;
        if (entry.folder == folder) inFolder += w;
    }
    return total > 0 ? inFolder / total : 0;
}

// Works in three passes: cheap scores for every folder, a shortlist by those scores, then the
// final score with vectors. Computing an embedding is thus limited to shortlisted folders, however
// many profiles there are.
std::vector<FolderCandidate> rank(std::string_view summary, std::string_view key,
                                  const std::vector<FolderProfile>& profiles, const std::vector<HistoryEntry>& history,
                                  const std::vector<std::string>& aiPick, std::size_t limit,
                                  const SentenceEmbedding* embedding, Clock::time_point now, VectorCache& cache) {
    const auto shares = historyScores(history, key, now);
    const std::unordered_set<std::string> picks(aiPick.begin(), aiPick.end());
    const auto summaryTokens = tokens(summary);

    std::vector<Working> records;
    records.reserve(profiles.size());
    for (const auto& profile : profiles) {
        Working record{&profile, profile.url.string(), profileText(profile), 0, 0};
        record.jac = jaccard(summaryTokens, tokens(record.text));
        // History folders and picks are matched as exact path strings, so a trailing slash or
        // another spelling of the same folder finds nothing.
        const auto share = shares.find(record.path);
        record.base = kHistoryWeight * (share == shares.end() ? 0.0 : share->second) +
                      (picks.count(record.path) ? kPickBonus : 0.0);
        records.push_back(std::move(record));
    }

    std::optional<std::vector<double>> summaryVector;
    if (embedding) summaryVector = embedding->vector(summary);

    std::vector<char> shortlisted(records.size(), 0);
    if (summaryVector) {
        std::vector<std::size_t> order(records.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            // The final score as it would be without vectors, so the shortlist holds the folders
            // that already lead on words, history and picks.
            return records[a].base + records[a].jac * kContentWeight > records[b].base + records[b].jac * kContentWeight;
        });
        // The shortlist is a set of path strings: a folder listed twice is shortlisted in both places.
        std::unordered_set<std::string> paths;
        for (std::size_t i = 0; i < order.size() && i < kShortlist; ++i) paths.insert(records[order[i]].path);
        for (std::size_t i = 0; i < records.size(); ++i) shortlisted[i] = paths.count(records[i].path) ? 1 : 0;
    }

    std::vector<FolderCandidate> candidates;
    candidates.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        double content = std::min(record.jac, 1.0);
        if (summaryVector) {
            auto vector = cache.get(record.text);
            // A folder off the shortlist still uses a vector cached by an earlier call, but none
            // is computed for it. The embedding is not null here, since folders are shortlisted
            // only when there is a summary vector.
            if (!vector && shortlisted[i]) vector = cache.put(record.text, embedding->vector(record.text));
            if (vector) {
                const double c = cosine(*summaryVector, *vector);
                // The test also turns a cosine that is not a number into 0, which would otherwise
                // upset the sort below. Without a vector the plain overlap stays in force at full
                // weight.
                content = std::min(kOverlapWeightWithVector * record.jac + (c >= 0 ? kEmbeddingWeight * c : 0.0), 1.0);
            }
        }
        candidates.push_back(FolderCandidate{record.profile->url, kContentWeight * content + record.base,
                                             lastComponents(pathComponents(record.path), 3)});
    }
    // Stable, so folders with equal scores keep the order of the profiles.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FolderCandidate& a, const FolderCandidate& b) { return a.score > b.score; });
    if (candidates.size() > limit) candidates.resize(limit);
    return candidates;
}

// True when the characters of the term occur in the haystack in order, with gaps allowed: "fbr" is
// found in "foo bar". The position never moves back, so each haystack character serves once and
// "oo" needs two of them. An empty term is always found.
bool subsequence(std::string_view term, std::string_view haystack) {
    const icu::UnicodeString t = text::fromUtf8(term);
    const icu::UnicodeString h = text::fromUtf8(haystack);
    int32_t from = 0;
    for (int32_t i = 0; i < t.length();) {
        const UChar32 c = t.char32At(i);
        i += U16_LENGTH(c);
        bool found = false;
        while (from < h.length()) {
            const UChar32 d = h.char32At(from);
            from += U16_LENGTH(d);
            if (d == c) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::vector<std::filesystem::path> fuzzy(std::string_view query, const std::vector<std::filesystem::path>& urls,
                                         std::size_t limit) {
    const std::string lowered = lowerText(query);
    // Each distinct term is looked for once per folder and counts as often as it was typed: a
    // pasted text that repeats its words costs no more per folder than its distinct words do.
    struct Term {
        std::string text;
        long count;
    };
    std::vector<Term> terms;
    std::unordered_map<std::string, std::size_t> slot;
    std::size_t start = 0;
    while (start <= lowered.size()) {
        auto space = lowered.find(' ', start);
        if (space == std::string::npos) space = lowered.size();
        if (space > start) {
            std::string piece = lowered.substr(start, space - start);
            // The index is the place the new term is about to take in terms. The map copies the
            // piece as its key, which leaves the piece free to be moved on the next line.
            const auto [at, added] = slot.try_emplace(piece, terms.size());
            if (added) terms.push_back({std::move(piece), 1});
            else ++terms[at->second].count;
        }
        start = space + 1;
    }
    if (terms.empty() || limit == 0) return {};

    struct Hit {
        std::size_t index;
        long score;
    };
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto components = pathComponents(urls[i].string());
        // Only the last four components are searched, so a term that matches a folder higher up
        // does not count.
        const std::string haystack = lowerText(joined(lastComponents(components, 4), "/"));
        long score = 0;
        bool hit = true;
        for (const auto& term : terms) {
            // A term found in one piece earns three points, one found with gaps earns one, each
            // times its count. For "tax tax 2024" with "tax" whole and "2024" scattered that makes
            // 3 * 2 + 1 = 7. A single term not found at all drops the folder.
            if (haystack.find(term.text) != std::string::npos) score += 3 * term.count;
            else if (subsequence(term.text, haystack)) score += term.count;
            else {
                hit = false;
                break;
            }
        }
        if (!hit) continue;
        // Integer division takes one point for every four full components, the root included: 7
        // components cost 1, 8 cost 2. Among equal matches the shallower folder tends to come
        // first.
        score -= static_cast<long>(components.size() / 4);
        hits.push_back({i, score});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
    std::vector<std::filesystem::path> out;
    for (std::size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(urls[hits[i].index]);
    return out;
}

}  // namespace FolderRanker
}  // namespace fildor
