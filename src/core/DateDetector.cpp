#include "core/DateDetector.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string_view>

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

int monthOf(const icu::UnicodeString& name) {
    icu::UnicodeString key = text::lower(name);
    for (const MonthName& entry : kMonthNames) {
        if (key == icu::UnicodeString(entry.name.data(), static_cast<int32_t>(entry.name.size()))) return entry.month;
    }
    return 0;
}

icu::UnicodeString monthAlternation() {
    icu::UnicodeString alternation;
    for (const MonthName& entry : kMonthNames) {
        if (!alternation.isEmpty()) alternation += u"|";
        alternation += icu::UnicodeString(entry.name.data(), static_cast<int32_t>(entry.name.size()));
    }
    return alternation;
}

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

int number(const icu::UnicodeString& digits) {
    int value = 0;
    for (int32_t i = 0; i < digits.length(); ++i) {
        const int digit = u_charDigitValue(digits.char32At(i));
        if (digit < 0) return -1;
        value = value * 10 + digit;
        i += U16_LENGTH(digits.char32At(i)) - 1;
    }
    return value;
}

std::optional<Date> calendarDate(int year, int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar.setLenient(false);
    calendar.clear();
    calendar.set(year, month - 1, day, 12, 0, 0);
    const UDate when = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;  // "30.02." and the like
    return Date(std::chrono::milliseconds(static_cast<long long>(when)));
}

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

}  // namespace

std::vector<DetectedDate> detect(const icu::UnicodeString& text) {
    std::vector<DetectedDate> found;
    for (const Pattern& pattern : patterns()) {
        UErrorCode status = U_ZERO_ERROR;
        // The matcher keeps a pointer to `text`; the caller's string outlives this loop.
        std::unique_ptr<icu::RegexMatcher> matcher(pattern.regex->matcher(text, status));
        if (U_FAILURE(status)) continue;
        while (matcher->find(status) && U_SUCCESS(status)) {
            const int32_t start = matcher->start(status);
            const int32_t end = matcher->end(status);
            if (auto date = dateOf(pattern.order, *matcher)) found.push_back({*date, start, end - start});
        }
    }
    std::sort(found.begin(), found.end(), [](const DetectedDate& x, const DetectedDate& y) {
        return x.start != y.start ? x.start < y.start : x.length > y.length;
    });
    std::vector<DetectedDate> result;
    int32_t coveredUntil = 0;
    for (const DetectedDate& date : found) {
        if (!result.empty() && date.start < coveredUntil) continue;
        result.push_back(date);
        coveredUntil = date.start + date.length;
    }
    return result;
}

}  // namespace fildor::DateDetector
