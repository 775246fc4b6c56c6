// The Wayland session tests run in one QApplication on the compositor their wrapper starts.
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
