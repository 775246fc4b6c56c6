/*
 * Gives short German and English phrases to DateDetector::detect and compares the days found with
 * the expected ones. The helper `detected` converts the UTF-8 input and drops the offsets, so the
 * last test calls the detector directly to check those as well.
 */
#include <gtest/gtest.h>

#include "core/DateDetector.h"
#include "core/UnicodeText.h"
#include "support/Dates.h"

namespace fildor {
namespace {

using testing::YearMonthDay;

std::vector<YearMonthDay> detected(const std::string& input) {
    const icu::UnicodeString text = text::fromUtf8(input);
    std::vector<YearMonthDay> days;
    for (const DetectedDate& date : DateDetector::detect(text)) days.push_back(testing::localParts(date.date));
    return days;
}

struct Written {
    const char* text;
    YearMonthDay day;
};

TEST(DateDetector, ReadsTheWrittenFormsOfLetters) {
    // Two-digit years land in different centuries: 25 is read as 2025, 99 as 1999. 29.02.2024 is a
    // leap day; the next test refuses the same day in 2025.
    const Written cases[] = {
        {"Datum: 14.03.2025", {2025, 3, 14, 12}},
        {"am 14.3.25 erhalten", {2025, 3, 14, 12}},
        {"14. 03. 2025", {2025, 3, 14, 12}},
        {"Berlin, 14. März 2025", {2025, 3, 14, 12}},
        {"14. Mär. 2025", {2025, 3, 14, 12}},
        {"14. Maerz 2025", {2025, 3, 14, 12}},
        {"1. Mai 2024", {2024, 5, 1, 12}},
        {"2025-03-14", {2025, 3, 14, 12}},
        {"March 14, 2025", {2025, 3, 14, 12}},
        {"Dec. 1st, 2023", {2023, 12, 1, 12}},
        {"14 March 2025", {2025, 3, 14, 12}},
        {"31.12.99", {1999, 12, 31, 12}},
        {"29.02.2024", {2024, 2, 29, 12}},
        {"1. JANUAR 2026", {2026, 1, 1, 12}},
    };
    for (const Written& c : cases) {
        const auto days = detected(c.text);
        ASSERT_EQ(days.size(), 1u) << c.text;
        EXPECT_EQ(days[0], c.day) << c.text;
    }
}

TEST(DateDetector, IgnoresWhatIsNoCalendarDay) {
    // "14.03.20255" begins with a valid date, but the fifth digit of the year must spoil it.
    // "Februar 2025" names no day.
    for (const char* text : {"30.02.2025", "29.02.2025", "32.01.2025", "14.13.2025", "2025-02-30", "Seite 1.2",
                             "IBAN DE12 3456 7890", "123.45.2025", "14.03.20255", "119,00 EUR", "Februar 2025"}) {
        EXPECT_TRUE(detected(text).empty()) << text;
    }
}

TEST(DateDetector, ReportsInTextOrderWithOffsets) {
    const icu::UnicodeString text = text::fromUtf8("Lieferung 2025-01-05, Rechnung vom 3. Februar 2025, fällig 17.02.2025");
    const auto dates = DateDetector::detect(text);
    ASSERT_EQ(dates.size(), 3u);
    EXPECT_EQ(testing::localParts(dates[0].date), (YearMonthDay{2025, 1, 5, 12}));
    EXPECT_EQ(testing::localParts(dates[1].date), (YearMonthDay{2025, 2, 3, 12}));
    EXPECT_EQ(testing::localParts(dates[2].date), (YearMonthDay{2025, 2, 17, 12}));
    // start and length count UTF-16 units of the UnicodeString, not UTF-8 bytes, and leave out the
    // comma.
    EXPECT_EQ(text.tempSubString(dates[1].start, dates[1].length), icu::UnicodeString(u"3. Februar 2025"));
}

}  // namespace
}  // namespace fildor
