#pragma once
// Finds calendar dates written in German or English letters: "14.03.2025", "14.3.25",
// "14. März 2025", "14. Mär. 2025", "2025-03-14", "March 14, 2025", "14 March 2025".
// Only real calendar days count ("30.02.2025" is no date). A date carries no time of day in a
// letter; it is reported at 12:00 local time so that any time-zone shift keeps the same day.

#include <cstdint>
#include <vector>

#include <unicode/unistr.h>

#include "core/DocFields.h"

namespace fildor {

struct DetectedDate {
    Date date;
    int32_t start = 0;   // UTF-16 offset of the match
    int32_t length = 0;  // UTF-16 length of the match
};

namespace DateDetector {

// Two-digit years up to this value mean 20xx, above it 19xx.
inline constexpr int kTwoDigitYearPivot = 69;

// All dates in text order; overlapping matches keep the one that starts first (then the longer).
std::vector<DetectedDate> detect(const icu::UnicodeString& text);

}  // namespace DateDetector
}  // namespace fildor
