// The program itself on a display with a tray host: its folders in a temporary home, the tray icon
// and the global shortcut real, driven by xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <cstdlib>

#include "fildor/Program.h"
#include "support/QtEventLoop.h"
#include "support/TemporaryFolder.h"
#include "ui/panel/PanelWindow.h"
#include "ui/tray/TrayIcon.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

void xdotool(const QStringList& arguments) { ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0); }
void settle(std::chrono::milliseconds time) { testing::processEventsUntil([] { return false; }, time); }

// The program's folders in a temporary home, once a tray host is there.
class ProgramOnTheDesktop : public ::testing::Test {
protected:
    testing::TemporaryFolder home;

    void SetUp() override {
        ASSERT_TRUE(testing::processEventsUntil([] { return ui::TrayIcon::isSystemTrayAvailable(); }, 10s))
            << "no tray host";
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
};

TEST_F(ProgramOnTheDesktop, ATrayClickTogglesThePanelAndHoldingTheShortcutTogglesItOnce) {

    Program program;
    program.start();
    ui::TrayIcon* tray = program.tray();
    ASSERT_TRUE(testing::processEventsUntil([&] { return tray->geometry().topLeft() != QPoint(0, 0); }, 5s));
    ui::PanelWindow& panel = program.panel();
    EXPECT_EQ(panel.style(), ui::PanelWindow::Style::besideTray);
    EXPECT_FALSE(panel.isVisible());

    const QPoint icon = tray->geometry().center();
    const QStringList click{QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(icon.x()),
                            QString::number(icon.y()), QStringLiteral("click"), QStringLiteral("1")};
    xdotool(click);
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel.isVisible(); }, 5s));
    // Beside the icon: below the tray at the top of the screen, within reach of the icon.
    EXPECT_GE(panel.geometry().top(), tray->geometry().bottom());
    EXPECT_LE(std::abs(panel.geometry().right() - tray->geometry().right()), 380);
    EXPECT_EQ(panel.width(), 380);

    xdotool(click);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !panel.isVisible(); }, 5s));
    settle(400ms);

    // Held for 2 s, the shortcut repeats many times at the X server but toggles once, on release.
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+a")});
    settle(2000ms);
    EXPECT_FALSE(panel.isVisible());
    xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+a")});
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel.isVisible(); }, 3s));
    settle(300ms);
    EXPECT_TRUE(panel.isVisible());

}

TEST_F(ProgramOnTheDesktop, EndingWhileThePanelIsShownEndsTheEventLoop) {
    {
        Program program;
        program.start();
        program.showPanel();
        ASSERT_TRUE(testing::processEventsUntil([&] { return program.panel().isVisible(); }, 5s));
        bool timedOut = false;
        QTimer::singleShot(0, [] { Program::endApplication(); });
        QTimer::singleShot(5000, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(timedOut) << "the panel kept the program running";
    }
}

}  // namespace
}  // namespace fildor
