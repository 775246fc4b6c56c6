// The desktop tests run in one QApplication on the display with a tray host that their wrapper starts.
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
