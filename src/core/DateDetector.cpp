/*
 * Scans a text once for positions where a date could begin, tries only the fitting regular
 * expressions there, and turns each match into a real calendar day. candidatesAt names the
 * possible orders by looking at the characters, detect runs the matchers of those orders, and
 * dateOf reads their groups and has calendarDate check the day. Matches are then sorted and
 * overlapping ones dropped. The month table feeds both the patterns and the lookup of a matched
 * name, so the two cannot disagree. Patterns and lookup table are built on first use and shared by
 * later calls; matchers belong to a single call.
 */
#include "core/DateDetector.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <unicode/gregocal.h>
#include <unicode/regex.h>

#include "core/UnicodeText.h"

namespace fildor::DateDetector {
namespace {

struct MonthName {
    std::u16string_view name;  // lower case
    int month;
};

// Longer names first, so that the alternation prefers "märz" over "mär".
constexpr std::array<MonthName, 39> kMonthNames{{
    {u"september", 9}, {u"dezember", 12}, {u"december", 12}, {u"november", 11}, {u"oktober", 10},
    {u"october", 10}, {u"februar", 2}, {u"february", 2}, {u"january", 1}, {u"januar", 1},
    {u"jänner", 1}, {u"august", 8}, {u"april", 4}, {u"march", 3}, {u"märz", 3}, {u"maerz", 3},
    {u"juni", 6}, {u"june", 6}, {u"juli", 7}, {u"july", 7}, {u"sept", 9}, {u"jan", 1}, {u"jän", 1},
    {u"feb", 2}, {u"mär", 3}, {u"mrz", 3}, {u"mar", 3}, {u"apr", 4}, {u"mai", 5}, {u"may", 5},
    {u"jun", 6}, {u"jul", 7}, {u"aug", 8}, {u"sep", 9}, {u"okt", 10}, {u"oct", 10}, {u"nov", 11},
    {u"dez", 12}, {u"dec", 12},
}};

// Returns 0 for a word that is no month name. isMonthWordAt relies on this to reject the word, and
// calendarDate refuses month 0. The table holds lower-case names, so the word is lowered before
// the lookup: "MÄRZ" is found as "märz" and gives 3.
int monthOf(const icu::UnicodeString& name) {
    static const std::unordered_map<std::u16string, int> months = [] {
        std::unordered_map<std::u16string, int> table;
        for (const MonthName& entry : kMonthNames) table.emplace(entry.name, entry.month);
        return table;
    }();
    const icu::UnicodeString key = text::lower(name);
    const auto it = months.find(std::u16string(key.getBuffer(), static_cast<std::size_t>(key.length())));
    return it == months.end() ? 0 : it->second;
}

icu::UnicodeString monthAlternation() {
    icu::UnicodeString alternation;
    for (const MonthName& entry : kMonthNames) {
        if (!alternation.isEmpty()) alternation += u"|";
        alternation += icu::UnicodeString(entry.name.data(), static_cast<int32_t>(entry.name.size()));
    }
    return alternation;
}

// Links the three steps of a search: candidatesAt proposes an order, detect picks the matcher with
// the same order, and dateOf uses it to tell which group holds the day, the month and the year.
enum class Order { dayMonthYear, yearMonthDay, monthNameDayYear, dayMonthNameYear };

struct Pattern {
    Order order;
    std::unique_ptr<icu::RegexPattern> regex;
};

// Compiled once; a RegexPattern is safe to share between threads for creating matchers.
const std::vector<Pattern>& patterns() {
    static std::once_flag once;
    static std::vector<Pattern> compiled;
    std::call_once(once, [] {
        const icu::UnicodeString months = monthAlternation();
        // Each pattern must have exactly three capturing groups, since dateOf reads groups 1 to 3;
        // ordinal suffixes therefore stand in (?:...). The look-behinds and look-aheads keep a
        // match from being cut out of a longer number: in "1.14.03.2025" the "14" follows a dot,
        // so no date starts there.
        const std::array<std::pair<Order, icu::UnicodeString>, 4> sources{{
            {Order::dayMonthYear, u"(?<![\\d.])(\\d{1,2})\\.[ \\t]?(\\d{1,2})\\.[ \\t]?(\\d{4}|\\d{2})(?![\\d])"},
            {Order::yearMonthDay, u"(?<![\\d-])(\\d{4})-(\\d{2})-(\\d{2})(?![\\d])"},
            {Order::dayMonthNameYear,
             icu::UnicodeString(u"(?<![\\d.])(\\d{1,2})(?:\\.|st|nd|rd|th)?[ \\t]*(") + months +
                 u")\\b\\.?,?[ \\t]*(\\d{4})(?![\\d])"},
            {Order::monthNameDayYear,
             icu::UnicodeString(u"\\b(") + months +
                 u")\\b\\.?[ \\t]+(\\d{1,2})(?:st|nd|rd|th)?,?[ \\t]+(\\d{4})(?![\\d])"},
        }};
        for (const auto& [order, source] : sources) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::RegexPattern> regex(
                icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, status));
            if (U_SUCCESS(status)) compiled.push_back({order, std::move(regex)});
        }
    });
    return compiled;
}

// Accepts decimal digits of any script, as \d in the patterns does. Gives -1 when a character is
// no digit, which calendarDate then refuses, and 0 for an empty string.
int number(const icu::UnicodeString& digits) {
    int value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        const int digit = u_charDigitValue(digits.char32At(i));
        if (digit < 0) return -1;
        value = value * 10 + digit;
        // A digit outside the basic plane takes two UTF-16 units; this steps over the second one.
        i += U16_LENGTH(digits.char32At(i)) - 1;
    }
    return value;
}

// The range check also catches the -1 of number() and the 0 of monthOf(), so callers pass their
// results on unchecked.
std::optional<Date> calendarDate(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    if (U_FAILURE(status)) return std::nullopt;
    // A lenient calendar would roll 30 February over into March; a strict one makes getTime fail
    // instead.
    calendar.setLenient(false);
    // Drops the current time the calendar starts with; otherwise its milliseconds would remain in
    // the result.
    calendar.clear();
    // ICU counts months from 0, so March is passed as 2.
    calendar.set(year, month - 1, day, 12, 0, 0);
    const UDate when = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;  // "30.02." and the like
    return Date(std::chrono::milliseconds(static_cast<long long>(when)));
}

// Only a year of two digits is expanded: with the pivot at 69, "25" gives 2025, "69" gives 2069
// and "70" gives 1970. "2025" is returned as it is.
int fullYear(const icu::UnicodeString& digits) {
    const int year = number(digits);
    if (digits.length() != 2 || year < 0) return year;
    return year <= kTwoDigitYearPivot ? 2000 + year : 1900 + year;
}

std::optional<Date> dateOf(Order order, icu::RegexMatcher& match) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString a = match.group(1, status);
    const icu::UnicodeString b = match.group(2, status);
    const icu::UnicodeString c = match.group(3, status);
    if (U_FAILURE(status)) return std::nullopt;
    switch (order) {
        case Order::dayMonthYear: return calendarDate(fullYear(c), number(b), number(a));
        case Order::yearMonthDay: return calendarDate(number(a), number(b), number(c));
        case Order::dayMonthNameYear: return calendarDate(number(c), monthOf(b), number(a));
        case Order::monthNameDayYear: return calendarDate(number(c), monthOf(a), number(b));
    }
    return std::nullopt;
}

// A date can only begin where a digit run or a month name begins. Cheap look-ahead decides which
// pattern can match there, so the regular expressions run only at a handful of places.
int32_t endOfRun(const icu::UnicodeString& text, int32_t i, UBool (*belongs)(UChar32)) {
    while (i < text.length() && belongs(text.char32At(i))) i = text.moveIndex32(i, 1);
    return i;
}

int32_t skipBlanks(const icu::UnicodeString& text, int32_t i) {
    while (i < text.length() && (text.charAt(i) == u' ' || text.charAt(i) == u'\t')) ++i;
    return i;
}

// The whole run of letters must be a month name, so "Mai" counts but "Maier" does not.
bool isMonthWordAt(const icu::UnicodeString& text, int32_t i) {
    const int32_t end = endOfRun(text, i, u_isalpha);
    return end > i && monthOf(icu::UnicodeString(text, i, end - i)) != 0;
}

// After the day's digits: an optional "." or English ordinal suffix, blanks, then a month name.
bool monthNameFollows(const icu::UnicodeString& text, int32_t afterDigits) {
    int32_t i = afterDigits;
    if (i < text.length() && text.charAt(i) == u'.') ++i;
    i = skipBlanks(text, i);
    if (isMonthWordAt(text, i)) return true;
    // For "14th March" the run "th" is no month but has two letters, so the word behind it is
    // tested. Any two letters pass here; the regular expression decides whether they are a valid
    // suffix.
    const int32_t suffixEnd = endOfRun(text, i, u_isalpha);
    if (suffixEnd - i != 2) return false;
    return isMonthWordAt(text, skipBlanks(text, suffixEnd));
}

std::vector<Order> candidatesAt(const icu::UnicodeString& text, int32_t i) {
    const UChar32 c = text.char32At(i);
    std::vector<Order> orders;
    if (u_isdigit(c)) {
        // Only the first digit of a run may start a date: "2025" is tried at its "2", not again at
        // "025".
        if (i > 0 && u_isdigit(text.char32At(i - 1))) return orders;
        const int32_t end = endOfRun(text, i, u_isdigit);
        const char16_t next = end < text.length() ? text.charAt(end) : u'\0';
        if (next == u'.') orders.push_back(Order::dayMonthYear);
        if (next == u'-') orders.push_back(Order::yearMonthDay);
        // Not exclusive with the tests above: "14. März 2025" has a dot after the day and so
        // yields both dayMonthYear and dayMonthNameYear. Only the second pattern then matches.
        if (monthNameFollows(text, end)) orders.push_back(Order::dayMonthNameYear);
    } else if (u_isalpha(c) && (i == 0 || !u_isalpha(text.char32At(i - 1))) && isMonthWordAt(text, i)) {
        orders.push_back(Order::monthNameDayYear);
    }
    return orders;
}

}  // namespace

std::vector<DetectedDate> detect(const icu::UnicodeString& text) {
    std::vector<DetectedDate> found;
    struct Active {
        Order order;
        std::unique_ptr<icu::RegexMatcher> matcher;
    };
    std::vector<Active> matchers;
    for (const Pattern& pattern : patterns()) {
        UErrorCode status = U_ZERO_ERROR;
        // The matcher keeps a pointer to `text`, which the caller keeps alive.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern.regex->matcher(text, status));
        if (U_SUCCESS(status)) matchers.push_back({pattern.order, std::move(matcher)});
    }
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        for (Order order : candidatesAt(text, i)) {
            for (Active& active : matchers) {
                if (active.order != order) continue;
                UErrorCode status = U_ZERO_ERROR;
                // lookingAt must match at i but need not reach the end of the text. The characters
                // before i stay visible to the look-behinds.
                if (!active.matcher->lookingAt(i, status) || U_FAILURE(status)) continue;
                const int32_t end = active.matcher->end(status);
                // A match that is no real day, such as "30.02.2025", is dropped here and so cannot
                // hide an overlapping valid date below.
                if (auto date = dateOf(order, *active.matcher)) found.push_back({*date, i, end - i});
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const DetectedDate& x, const DetectedDate& y) {
        return x.start != y.start ? x.start < y.start : x.length > y.length;
    });
    std::vector<DetectedDate> result;
    int32_t coveredUntil = 0;
    for (const DetectedDate& date : found) {
        // In "14.03.2025-03-14" two patterns match: "14.03.2025" at 0 and "2025-03-14" at 6. The
        // first covers everything up to 10, so the second is skipped.
        if (!result.empty() && date.start < coveredUntil) continue;
        result.push_back(date);
        coveredUntil = date.start + date.length;
    }
    return result;
}

}  // namespace fildor::DateDetector
