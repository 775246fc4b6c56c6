// Every test program runs in one fixed time zone, so that dates render the same everywhere.
#include <cstdlib>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
