// The settings window's tests run real widgets: one QApplication for the whole program, in one
// fixed time zone and one widget style, so that dates and screenshots come out the same everywhere.
#include "core/QuietCrashes.h"
#include <cstdlib>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <QApplication>

int main(int argc, char** argv) {
    fildor::quietCrashes();
    setenv("TZ", "Europe/Berlin", 1);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    // Without a display (a plain terminal) the widgets are drawn off screen.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
