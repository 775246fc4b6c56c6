// The review card's tests drive real widgets: one Qt application for the whole program, on the
// display the tests run under (a virtual one in CI), or off screen where there is none.
#include <cstdlib>

#include <QApplication>
#include <gtest/gtest.h>
#include <unicode/timezone.h>

int main(int argc, char** argv) {
    setenv("TZ", "Europe/Berlin", 1);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
