// The state tests need an event loop for queued calls: one Qt application for the whole program,
// in the fixed time zone of every test program.
#include <cstdlib>

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
