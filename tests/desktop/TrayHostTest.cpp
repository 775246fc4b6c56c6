#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

#include "support/QtEventLoop.h"
#include "ui/tray/TrayIcon.h"

namespace fildor::ui {
namespace {

using namespace std::chrono_literals;

TEST(TrayHost, TheIconAppearsInTheTrayAndALeftClickAsksForThePanel) {
    ASSERT_TRUE(testing::processEventsUntil([] { return TrayIcon::isSystemTrayAvailable(); }, 10s))
        << "no tray host";
    TrayIcon tray;
    tray.setState(0.55, 2);
    int toggles = 0;
    QObject::connect(&tray, &TrayIcon::toggleRequested, [&] { ++toggles; });
    tray.show();
    // The host places the icon a little after show() (until then its geometry is empty), and may
    // move it again while the tray resizes for icons that come and go: the place counts once it
    // has held still for a moment.
    QRect placed;
    QElapsedTimer still;
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            const QRect now = tray.anchor().value_or(QRect());
            if (now != placed || !still.isValid()) {
                placed = now;
                still.start();
            }
            return !placed.isEmpty() && still.elapsed() >= 300;
        },
        5s));
    placed = tray.geometry();
    ASSERT_FALSE(placed.isEmpty());
    EXPECT_EQ(*tray.anchor(), placed);

    QGuiApplication::primaryScreen()->grabWindow(0, placed.x() - 40, placed.y(), placed.width() + 80, placed.height())
        .save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/tray-in-host.png"));

    const QPoint centre = placed.center();
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                                            QString::number(centre.x()), QString::number(centre.y()),
                                                            QStringLiteral("click"), QStringLiteral("1")}),
              0);
    ASSERT_TRUE(testing::processEventsUntil([&] { return toggles == 1; }, 5s));
    testing::processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(toggles, 1);
}

}  // namespace
}  // namespace fildor::ui
