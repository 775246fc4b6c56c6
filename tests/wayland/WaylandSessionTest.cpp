// The program in a Wayland session as Debian's desktops without a shortcut portal give it: a
// headless Weston with no tray host and no desktop portal, and a private session bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <cstdlib>

#include "fildor/Program.h"
#include "support/QtEventLoop.h"
#include "support/TemporaryFolder.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelView.h"
#include "ui/panel/PanelWindow.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

class WaylandSession : public ::testing::Test {
protected:
    testing::TemporaryFolder home;

    void SetUp() override {
        if (const char* reason = std::getenv("FILDOR_NO_WESTON")) GTEST_SKIP() << reason;
        ASSERT_EQ(QGuiApplication::platformName(), "wayland");
        // Set up as the first-run setup leaves it, so the panel shows its message line.
        testing::writeFile(home / "config/Fildor/settings.json",
                           R"({"onboarded": true, "mode": "Lokal", "localEngine": "rules"})");
    }

    static bool nameTaken() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("de.korvanteum.fildor"));
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string()));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string()));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home / "cache").string()));
        return environment;
    }
};

// No tray and no portal: the panel opens at start as a window with its title that the compositor
// places and the person moves, and its message line says how to reach it without a shortcut.
TEST_F(WaylandSession, ThePanelIsAWindowWithItsTitleAndSaysThereIsNoShortcut) {
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    {
        Program program;
        program.start();
        ui::PanelWindow& panel = program.panel();
        ASSERT_TRUE(testing::processEventsUntil([&] { return panel.isVisible(); }, 10s));
        EXPECT_EQ(panel.style(), ui::PanelWindow::Style::normalWindow);
        EXPECT_EQ(panel.windowTitle(), "Fildor");
        EXPECT_FALSE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));

        auto* view = static_cast<ui::PanelView*>(panel.content());
        QLabel* message = view->content()->messageLine();
        EXPECT_TRUE(message->isVisible());
        EXPECT_EQ(message->text().toStdString(),
                  "Dieser Desktop bietet kein systemweites Tastenkürzel. Ein geschlossenes Panel öffnest du mit "
                  "einem erneuten Start von Fildor, etwa aus dem Anwendungsmenü.");

        testing::processEventsUntil([] { return false; }, 300ms);
        QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
        EXPECT_TRUE(panel.grab().save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/wayland-panel.png")));
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

// The built program itself on the compositor: it runs, a second start asks it for its panel and
// ends, and SIGTERM ends it cleanly.
TEST_F(WaylandSession, TheProgramRunsASecondStartEndsAndSigtermEndsIt) {
    ASSERT_FALSE(nameTaken());
    const auto start = [&] {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QStringLiteral(FILDOR_PROGRAM), {});
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    };
    auto first = start();
    // Its database is opened after its signal handlers are in place: from then on SIGTERM ends it
    // through its event loop.
    const std::filesystem::path database = home / "data/Fildor/fildor.sqlite";
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return (nameTaken() && std::filesystem::exists(database)) || first->state() == QProcess::NotRunning; },
        30s));
    ASSERT_EQ(first->state(), QProcess::Running) << "the program ended on Wayland";
    ASSERT_TRUE(nameTaken());

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    first->terminate();
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
}

}  // namespace
}  // namespace fildor
