#include <gtest/gtest.h>

#include <unicode/gregocal.h>

#include "core/NamingScheme.h"

namespace fildor {
namespace {

Date localDate(int year, int month, int day) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), status);
    calendar.clear();
    calendar.set(year, month - 1, day, 12, 0, 0);
    return Date(std::chrono::milliseconds(static_cast<long long>(calendar.getTime(status))));
}

DocFields sampleFields() {
    DocFields fields;
    fields.datum = localDate(2025, 3, 14);
    fields.firma = "Stadtwerke Beispiel";
    fields.typ = "Rechnung";
    fields.betreff = "Strom";
    fields.betrag = "119,00 EUR";
    return fields;
}

TEST(NamingScheme, StandardSchemeRendersDateFirmaTypBetreff) {
    EXPECT_EQ(NamingScheme::standard().render(sampleFields()), "2025-03-14 Stadtwerke Beispiel Rechnung Strom");
}

}  // namespace
}  // namespace fildor
