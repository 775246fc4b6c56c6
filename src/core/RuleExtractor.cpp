#include "core/RuleExtractor.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <set>

#include <unicode/regex.h>
#include <unicode/uniset.h>

#include "core/DateDetector.h"
#include "core/UnicodeText.h"

namespace fildor::RuleExtractor {
namespace {

constexpr int32_t kDateWindowUnits = 4000;
constexpr std::size_t kMarkerLines = 12;
constexpr std::size_t kMaxFirmaCharacters = 59;
constexpr std::size_t kMinFallbackCharacters = 4;
constexpr std::size_t kMaxFallbackCharacters = 39;
constexpr std::size_t kMinKeywordCharacters = 7;
constexpr std::size_t kMaxKeywords = 8;
constexpr auto kDateHorizon = std::chrono::hours(24 * 365);

constexpr std::array<std::u16string_view, 11> kLegalForms{
    u"gmbh", u"ag", u"kg", u"ohg", u"e.k.", u"ug", u"se", u"mbh", u"& co", u"inc", u"ltd"};

// The amount may neither start inside a longer number nor reach across a line break.
constexpr char16_t kAmount[] = u"(?<![\\d.,])\\d{1,3}(?:\\.\\d{3})*,\\d{2}[\\p{Zs}\\t]?(?:€|EUR)";
constexpr char16_t kCustomerNumber[] = u"(?i)kunden(?:nummer|nr\\.?)\\s*:?\\s*([A-Za-z0-9\\-]+)";
constexpr char16_t kSubjectLabel[] = u"(?i)^betreff:?\\s*";
// The e-mail address "[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}", letter case ignored, is found by a
// scanner of its own (see emails()): the expression engine tries it from every start position,
// which takes quadratic time on a long run of such characters.
constexpr char16_t kEmailLocalSet[] = u"[A-Z0-9._%+\\-]";
constexpr char16_t kEmailDomainSet[] = u"[A-Z0-9.\\-]";
constexpr char16_t kEmailLetterSet[] = u"[A-Z]";

// Patterns are compiled once; each call makes its own matcher, which is cheap and thread-safe.
const icu::RegexPattern* compiled(const char16_t* source, uint32_t flags) {
    static std::mutex mutex;
    static std::vector<std::pair<const char16_t*, std::unique_ptr<icu::RegexPattern>>> cache;
    std::lock_guard lock(mutex);
    for (const auto& [key, pattern] : cache) {
        if (key == source) return pattern.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString(source), flags, status));
    if (U_FAILURE(status)) pattern.reset();
    cache.emplace_back(source, std::move(pattern));
    return cache.back().second.get();
}

// The subject must stay alive while the matcher runs: it keeps a pointer to it.
std::unique_ptr<icu::RegexMatcher> matcherFor(const char16_t* source, const icu::UnicodeString& subject,
                                              uint32_t flags = 0) {
    const icu::RegexPattern* pattern = compiled(source, flags);
    if (!pattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

bool contains(const icu::UnicodeString& haystack, std::u16string_view needle) {
    return haystack.indexOf(needle.data(), static_cast<int32_t>(needle.size()), 0) >= 0;
}

std::optional<Date> findDate(const icu::UnicodeString& text, std::chrono::system_clock::time_point now) {
    const icu::UnicodeString window(text, 0, std::min(text.length(), kDateWindowUnits));
    const auto limit = now + kDateHorizon;
    for (const DetectedDate& detected : DateDetector::detect(window)) {
        if (detected.date <= limit) return detected.date;
    }
    return std::nullopt;
}

std::string findFirma(const std::vector<icu::UnicodeString>& lines) {
    const std::size_t markerLines = std::min(lines.size(), kMarkerLines);
    for (std::size_t i = 0; i < markerLines; ++i) {
        const icu::UnicodeString lowered = text::lower(lines[i]);
        const bool marked = std::any_of(kLegalForms.begin(), kLegalForms.end(),
                                        [&](std::u16string_view marker) { return contains(lowered, marker); });
        if (!marked) continue;
        if (text::graphemeCount(lines[i]) > kMaxFirmaCharacters || lines[i].indexOf(u'@') >= 0) continue;
        return text::toUtf8(lines[i]);
    }
    for (const icu::UnicodeString& line : lines) {
        const std::size_t length = text::graphemeCount(line);
        if (length < kMinFallbackCharacters || length > kMaxFallbackCharacters) continue;
        bool hasLetter = false;
        for (int32_t j = 0; j < line.length() && !hasLetter; j = line.moveIndex32(j, 1)) {
            hasLetter = text::isLetter(line.char32At(j));
        }
        if (hasLetter) return text::toUtf8(line);
    }
    return {};
}

std::string findType(const icu::UnicodeString& lowered) {
    // Every pay-slip keyword contains "rechnung", so that row is tried before the others.
    const auto& rows = types();
    std::vector<const TypeRow*> order;
    order.push_back(&rows.back());
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) order.push_back(&rows[i]);
    for (const TypeRow* row : order) {
        for (const std::string& keyword : row->keywords) {
            if (lowered.indexOf(text::fromUtf8(keyword)) >= 0) return row->name;
        }
    }
    return "Dokument";
}

std::string firstMatch(const char16_t* source, const icu::UnicodeString& text, int32_t group) {
    auto matcher = matcherFor(source, text);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher || !matcher->find(status) || U_FAILURE(status)) return {};
    const icu::UnicodeString found = matcher->group(group, status);
    return U_SUCCESS(status) ? text::toUtf8(found) : std::string();
}

std::string findSubject(const std::vector<icu::UnicodeString>& lines) {
    for (const icu::UnicodeString& line : lines) {
        if (!text::lower(line).startsWith(icu::UnicodeString(u"betreff"))) continue;
        auto matcher = matcherFor(kSubjectLabel, line);
        if (!matcher) return text::toUtf8(line);
        UErrorCode status = U_ZERO_ERROR;
        return text::toUtf8(matcher->replaceFirst(icu::UnicodeString(), status));
    }
    return {};
}

std::vector<std::string> findKeywords(const icu::UnicodeString& lowered) {
    std::set<std::string> words;  // std::string order is UTF-8 byte order, which is code-point order
    int32_t wordStart = -1;
    auto takeWord = [&](int32_t end) {
        if (wordStart < 0) return;
        const icu::UnicodeString word(lowered, wordStart, end - wordStart);
        if (text::graphemeCount(word) >= kMinKeywordCharacters) words.insert(text::toUtf8(word));
        wordStart = -1;
    };
    for (int32_t i = 0; i < lowered.length(); i = lowered.moveIndex32(i, 1)) {
        if (text::isLetter(lowered.char32At(i))) {
            if (wordStart < 0) wordStart = i;
        } else {
            takeWord(i);
        }
    }
    takeWord(lowered.length());
    std::vector<std::string> sorted(words.begin(), words.end());
    if (sorted.size() > kMaxKeywords) sorted.resize(kMaxKeywords);
    return sorted;
}

// A character class as the expression engine sees it with letter case ignored: closed over case
// (so "ſ" counts as "s" and the Kelvin sign as "k").
icu::UnicodeSet caseInsensitiveSet(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString(pattern), status);
    set.closeOver(USET_CASE_INSENSITIVE);
    set.removeAllStrings();
    set.freeze();
    return set;
}

struct EmailSets {
    icu::UnicodeSet local = caseInsensitiveSet(kEmailLocalSet);
    icu::UnicodeSet domain = caseInsensitiveSet(kEmailDomainSet);
    icu::UnicodeSet letter = caseInsensitiveSet(kEmailLetterSet);
};

const EmailSets& emailSets() {
    static const EmailSets sets;
    return sets;
}

// The spans [start, end) in UTF-16 units that a leftmost, greedy, non-overlapping search for the
// e-mail expression finds, in one pass. No character of the three classes lies outside the basic
// plane, so the scan goes by UTF-16 unit. Since "@" is in neither the local nor the domain class:
// - a match's local part is the run of local characters right before an "@" (from where the run
//   starts, or where the previous match ended);
// - its domain lies in the run of domain characters right after it: the greedy part gives back
//   characters until the last "." that is followed by two letters and preceded by at least one
//   domain character, and the top-level domain takes every letter after that ".".
// The runs before and after different "@" never overlap, so every unit is looked at a bounded
// number of times.
std::vector<std::pair<int32_t, int32_t>> emailSpans(const icu::UnicodeString& text) {
    const EmailSets& sets = emailSets();
    const int32_t length = text.length();
    const auto in = [&](const icu::UnicodeSet& set, int32_t i) { return i < length && set.contains(text.charAt(i)); };

    std::vector<std::pair<int32_t, int32_t>> spans;
    int32_t localStart = 0;  // start of the current run of local characters
    int32_t previousEnd = 0;
    for (int32_t at = 0; at < length; ++at) {
        const char16_t unit = text.charAt(at);
        if (unit != u'@') {
            if (!sets.local.contains(unit)) localStart = at + 1;
            continue;
        }
        const int32_t start = std::max(localStart, previousEnd);
        localStart = at + 1;
        if (start >= at) continue;
        int32_t domainEnd = at + 1;
        while (in(sets.domain, domainEnd)) ++domainEnd;
        int32_t dot = domainEnd - 3;
        while (dot >= at + 2 && !(text.charAt(dot) == u'.' && in(sets.letter, dot + 1) && in(sets.letter, dot + 2))) {
            --dot;
        }
        if (dot < at + 2) continue;
        int32_t end = dot + 1;
        while (in(sets.letter, end)) ++end;
        spans.emplace_back(start, end);
        previousEnd = end;
        // The units up to `end` belong to this match; a following local part starts after it.
        // Scanning goes on from `at`: the domain run holds no "@", and the local run is reset.
    }
    return spans;
}

}  // namespace

const std::vector<TypeRow>& types() {
    static const std::vector<TypeRow> rows{
        {"Rechnung", {"rechnung", "invoice", "rechnungsnummer"}},
        {"Mahnung", {"mahnung", "zahlungserinnerung"}},
        {"Vertrag", {"vertrag", "vereinbarung"}},
        {"Kündigung", {"kündigung", "kuendigung"}},
        {"Bescheid", {"bescheid", "festsetzung"}},
        {"Kontoauszug", {"kontoauszug"}},
        {"Angebot", {"angebot"}},
        {"Lieferschein", {"lieferschein"}},
        {"Lohnabrechnung", {"lohnabrechnung", "gehaltsabrechnung", "entgeltabrechnung"}},
    };
    return rows;
}

DocFields extract(std::string_view input, std::chrono::system_clock::time_point now) {
    const icu::UnicodeString text = text::fromUtf8(input);
    const icu::UnicodeString lowered = text::lower(text);
    const std::vector<icu::UnicodeString> lines = text::nonEmptyLines(text);

    DocFields fields;
    if (auto date = findDate(text, now)) fields.datum = *date;
    fields.firma = findFirma(lines);
    fields.typ = findType(lowered);
    fields.betrag = firstMatch(kAmount, text, 0);
    fields.kundennr = firstMatch(kCustomerNumber, text, 1);
    fields.betreff = findSubject(lines);
    fields.schlagworte = findKeywords(lowered);
    return fields;
}

DocFields extract(std::string_view text) { return extract(text, std::chrono::system_clock::now()); }

std::vector<std::string> emails(std::string_view input) {
    const icu::UnicodeString text = text::fromUtf8(input);
    std::vector<std::string> result;
    std::set<std::string> seen;
    for (const auto& [start, end] : emailSpans(text)) {
        std::string address = text::toUtf8(text::lower(icu::UnicodeString(text, start, end - start)));
        if (seen.insert(address).second) result.push_back(std::move(address));
    }
    return result;
}

}  // namespace fildor::RuleExtractor
