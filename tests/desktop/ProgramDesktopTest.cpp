// The program itself on a display with a tray host: its folders in a temporary home, the tray icon
// and the global shortcut real, driven by xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <cstdlib>
#include <string>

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

TEST_F(ProgramOnTheDesktop, ATrayClickTogglesThePanelBesideTheIcon) {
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
}

// Held down, the combination repeats at the X server, and its key grab takes the keyboard focus
// from the panel, which the window manager and Qt turn into a deactivation after a moment: the
// release must still toggle the panel exactly once.
TEST_F(ProgramOnTheDesktop, HoldingTheShortcutTogglesThePanelOnceOpenOrClosed) {
    Program program;
    program.start();
    ui::PanelWindow& panel = program.panel();
    settle(400ms);
    struct Case {
        bool openBefore;
        std::chrono::milliseconds held;
    };
    const Case cases[] = {{false, 100ms}, {true, 100ms},  {false, 600ms},
                          {true, 600ms},  {false, 1500ms}, {true, 1500ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.openBefore ? "open" : "closed") + ", held " + std::to_string(c.held.count()) +
                     " ms");
        if (c.openBefore) {
            program.showPanel();
            ASSERT_TRUE(testing::processEventsUntil([&] { return panel.isActiveWindow(); }, 5s));
        } else {
            panel.hide();
        }
        // Past the panel's guard against reopening right after it hid.
        settle(500ms);

        xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+a")});
        settle(c.held);
        xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+a")});
        EXPECT_TRUE(testing::processEventsUntil([&] { return panel.isVisible() != c.openBefore; }, 3s));
        settle(700ms);
        EXPECT_EQ(panel.isVisible(), !c.openBefore);
    }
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
