// The whole program started with a scan folder it cannot watch: the panel's message line says so at
// once, as it does for a missing shortcut. The panel is written to
// build/screenshots/acceptance-scan-folder-not-watched.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "acceptance/ProgramHome.h"
#include "fildor/Program.h"
#include "support/QtEventLoop.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelView.h"
#include "ui/panel/PanelWindow.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ScanFolderMessage, AScanFolderThatIsAFileIsSaidOnTheMessageLineAtStart) {
    testing::ProgramHome home;
    ASSERT_TRUE(home.busRunning()) << "dbus-daemon did not start";
    // The scan folder's path names a file: nothing can be watched there.
    const fs::path scans = home / "Scans";
    testing::writeFile(scans, "kein Ordner\n");
    fs::create_directories(home / "Ablage");
    const nlohmann::json settings{{"onboarded", true},
                                  {"mode", "Lokal"},
                                  {"localEngine", "rules"},
                                  {"scanFolder", scans.string()},
                                  {"watch", true},
                                  {"roots", nlohmann::json::array({(home / "Ablage").string()})}};
    testing::writeFile(home / "config/Fildor/settings.json", settings.dump(2));

    Program program;
    program.start();
    ui::PanelWindow& panel = program.panel();
    if (!testing::processEventsUntil([&] { return panel.isVisible(); }, 2s)) program.togglePanel();
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel.isVisible(); }, 10s));

    QLabel* message = static_cast<ui::PanelView*>(panel.content())->content()->messageLine();
    const std::string expected = "Der Scan-Ordner „" + scans.string() +
                                 "“ ist gar kein Ordner: Neue Scans werden nicht erkannt. Wähle ihn in den "
                                 "Einstellungen unter „Eingang“ neu.";
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return message->isVisible() && message->text().toStdString() == expected; }, 10s))
        << "the message line says: " << message->text().toStdString();

    // The panel follows its content's height a turn of the event loop later.
    testing::processEventsUntil([] { return false; }, 300ms);
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    EXPECT_TRUE(panel.grab().save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/acceptance-scan-folder-not-watched.png")));
}

}  // namespace
}  // namespace fildor
