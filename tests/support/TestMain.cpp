// Every test program runs in one fixed time zone, so that dates render the same everywhere, and
// ends on a fault the way our programs do.
#include <cstdlib>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "core/QuietCrashes.h"

int main(int argc, char** argv) {
    fildor::quietCrashes();
    setenv("TZ", "Europe/Berlin", 1);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
