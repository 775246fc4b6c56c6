/*
 * Converts between calendar fields and a Date through an ICU calendar, with months counted from 1
 * both ways.
 */
#pragma once
// Calendar helpers for tests: build and read dates in the process's time zone.

#include <unicode/gregocal.h>

#include "core/DocFields.h"

namespace fildor::testing {

inline Date localDate(int year, int month, int day, int hour = 12) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    // The calendar starts at the present moment; without clearing, its milliseconds would survive
    // set() and two equal calls could give different dates.
    calendar.clear();
    // ICU counts months from 0, so March, 3 here, goes in as 2.
    calendar.set(year, month - 1, day, hour, 0, 0);
    return Date(std::chrono::milliseconds(static_cast<long long>(calendar.getTime(status))));
}

struct YearMonthDay {
    int year, month, day, hour;
    bool operator==(const YearMonthDay&) const = default;
};

inline YearMonthDay localParts(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    calendar.setTime(static_cast<UDate>(date.time_since_epoch().count()), status);
    return {calendar.get(UCAL_YEAR, status), calendar.get(UCAL_MONTH, status) + 1, calendar.get(UCAL_DATE, status),
            calendar.get(UCAL_HOUR_OF_DAY, status)};
}

}  // namespace fildor::testing
