/*
 * Derives a folder's naming style by letting its file names vote. One pass strips extensions and
 * drops unusable names; later passes over the same names pick the date format and place, then the
 * separator, then the letter case. The confidence comes last because it builds on the date and
 * separator votes.
 */
#include "core/FolderStyleLearner.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include "core/UnicodeText.h"

namespace fildor::FolderStyleLearner {
namespace {

// Compiled once; a pattern is safe to share between threads, each call makes its own matchers.
const std::vector<std::unique_ptr<icu::RegexPattern>>& compiledPatterns() {
    static const auto patterns = [] {
        std::vector<std::unique_ptr<icu::RegexPattern>> out;
        for (const auto& row : datePatterns) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError parseError;
            out.emplace_back(icu::RegexPattern::compile(text::fromUtf8(row.expression), 0, parseError, status));
            // A pattern that fails to compile leaves a null slot, so that indexes here still match
            // the rows of datePatterns.
            if (U_FAILURE(status)) out.back().reset();
        }
        return out;
    }();
    return patterns;
}

// How many names carry a pattern's date at their start or end; a date in the middle counts for
// neither.
struct Counts {
    int front = 0;
    int back = 0;
    int total() const { return front + back; }
};

}  // namespace

FolderStyle learn(const std::vector<std::string>& fileNames) {
    std::vector<icu::UnicodeString> usable;
    std::vector<std::string> usableUtf8;
    for (const auto& name : fileNames) {
        std::string base = name;
        if (const auto dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
        // Names such as ".bashrc" are empty once cut at their last dot, and other dot files still
        // start with one; both are skipped.
        if (base.empty() || base.front() == '.') continue;
        usable.push_back(text::fromUtf8(base));
        usableUtf8.push_back(std::move(base));
    }
    const std::size_t n = usable.size();
    // One name shows no habit: the default style has confidence 0, which is below
    // kAdoptionConfidence.
    if (n <= 1) return FolderStyle{};

    FolderStyle style;
    style.samples.assign(usableUtf8.begin(), usableUtf8.begin() + static_cast<std::ptrdiff_t>(std::min(n, kSampleCount)));

    const auto& patterns = compiledPatterns();
    std::optional<std::size_t> best;
    Counts bestCounts;
    for (std::size_t row = 0; row < patterns.size(); ++row) {
        if (!patterns[row]) continue;
        Counts counts;
        for (const auto& name : usable) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(patterns[row]->matcher(name, status));
            if (U_FAILURE(status) || !matcher->find(status)) continue;
            const int32_t start = matcher->start(status);
            const int32_t end = matcher->end(status);
            // Only the first match in a name is judged, and a name that is nothing but a date
            // counts as front.
            if (start == 0) ++counts.front;
            else if (end == name.length()) ++counts.back;
        }
        // Strictly more hits are needed to replace an earlier row. "20240115 Rechnung" matches
        // both the eight-digit and the six-digit pattern at the front, and the earlier yyyyMMdd
        // keeps the tie.
        if (counts.total() >= 1 && (!best || counts.total() > bestCounts.total())) {
            best = row;
            bestCounts = counts;
        }
    }
    // The share is taken of all usable names, not just the dated ones: 3 of 6 is enough, 3 of 7 is
    // not. Equal front and back counts give front.
    if (best && static_cast<double>(bestCounts.total()) / static_cast<double>(n) >= 0.5) {
        style.dateFormat = std::string(datePatterns[*best].format);
        style.datePosition =
            bestCounts.back > bestCounts.front ? FolderStyle::DatePosition::back : FolderStyle::DatePosition::front;
    }

    std::array<int, separatorCandidates.size()> separatorCounts{};
    for (const auto& name : usable) {
        // Dates are cut out first so that their own punctuation casts no vote:
        // "2024-01-15_Rechnung" leaves "_Rechnung" and counts for "_", not "-".
        icu::UnicodeString rest = name;
        for (const auto& pattern : patterns) {
            if (!pattern) continue;
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(rest, status));
            if (U_FAILURE(status)) continue;
            // The matcher reads from rest while replacing, so the result goes into a string of its
            // own first.
            icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(), status);
            if (U_SUCCESS(status)) rest = replaced;
        }
        // Each name votes once, for the first candidate it contains. " - " has to come before "-"
        // and " ", which would otherwise claim its names.
        for (std::size_t k = 0; k < separatorCandidates.size(); ++k) {
            if (rest.indexOf(text::fromUtf8(separatorCandidates[k])) >= 0) {
                ++separatorCounts[k];
                break;
            }
        }
    }
    int withSeparator = 0;
    // The array size stands for no choice yet.
    std::size_t chosen = separatorCandidates.size();
    for (std::size_t k = 0; k < separatorCandidates.size(); ++k) {
        withSeparator += separatorCounts[k];
        // Ties go to the candidate that comes first.
        if (separatorCounts[k] > 0 && (chosen == separatorCandidates.size() || separatorCounts[k] > separatorCounts[chosen])) {
            chosen = k;
        }
    }
    style.separator = chosen < separatorCandidates.size() ? std::string(separatorCandidates[chosen]) : " ";

    bool anyLower = false;
    bool anyUpper = false;
    for (const auto& name : usable) {
        for (int32_t i = 0; i < name.length();) {
            const UChar32 c = name.char32At(i);
            // Characters outside the basic plane take two UTF-16 units, so the step depends on the
            // character.
            i += U16_LENGTH(c);
            if (u_hasBinaryProperty(c, UCHAR_LOWERCASE)) anyLower = true;
            else if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) anyUpper = true;
        }
    }
    // Mixed case, or no cased letters at all, leaves the case as it is.
    style.casing = anyLower && !anyUpper ? Casing::lower : anyUpper && !anyLower ? Casing::upper : Casing::asIs;

    const double base = best ? 0.5 : 0.2;
    // With a date pattern found and 3 of 4 names holding a separator, this gives 0.5 + 0.375 =
    // 0.875; without a date, 0.575.
    style.confidence = std::min(1.0, base + 0.5 * withSeparator / static_cast<double>(n));
    return style;
}

}  // namespace fildor::FolderStyleLearner
