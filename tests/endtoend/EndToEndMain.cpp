// The end-to-end tests run in one QApplication on the display their wrapper starts, the same one
// the program under test uses: they read its windows and take pictures of the screen.
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <QApplication>
#include <cstdlib>

#include "core/QuietCrashes.h"

int main(int argc, char** argv) {
    fildor::quietCrashes();
    setenv("TZ", "Europe/Berlin", 1);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
