// The built program as a person meets it: a scanned letter arrives, the notification says a
// proposal is ready, the shortcut opens the panel, Ctrl+1 and Return file it into the first
// proposed folder, a second start leaves the one instance, and "Beenden" in the tray menu ends it.

#include <QElapsedTimer>

#include "endtoend/Person.h"
#include "support/QtEventLoop.h"

namespace fildor::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileOneDocument : public PersonAtTheDesktop {};

TEST_F(FileOneDocument, FromTheScanFolderIntoTheFirstProposedFolderThenQuitFromTheTray) {
    FildorHome home;
    home.prepare(treeFolders(), earlierFilings());
    // Which folder the program will propose first, from the same pipeline over the same history.
    const fs::path sample = home.home() / "Probe/brief.pdf";
    fs::create_directories(sample.parent_path());
    writeLetter(sample, kStadtwerke, 7);
    const std::string first = firstProposedFolder(home, sample);
    ASSERT_EQ(first, (home.root() / "Wohnung/Strom").string()) << "the earlier filings no longer lead the ranking";

    auto program = startProgram(home);
    ASSERT_EQ(program->state(), QProcess::Running);
    const qint64 pid = program->processId();
    EXPECT_FALSE(panelShown(*program)) << "with a tray the panel waits for the person";
    picture("started");

    // A scanned letter lands in the scan folder.
    const fs::path scanned = home.scanFolder() / "Scan 2025-03-14 09.12.40.pdf";
    fs::copy_file(sample, scanned);
    const std::string content = sha256(scanned);
    ASSERT_TRUE(testing::processEventsUntil([&] { return notifications->freshCount("Vorschlag bereit") == 1; }, 60s))
        << "no \"Vorschlag bereit\"";
    const auto ready = notifications->withSummary("Vorschlag bereit").back();
    EXPECT_EQ(ready.app, "Fildor");
    EXPECT_FALSE(ready.body.isEmpty()) << "the notification names the proposed file";
    EXPECT_TRUE(ready.body.contains(QStringLiteral("Stadtwerke"))) << ready.body.toStdString();
    EXPECT_TRUE(ready.actions.contains(QStringLiteral("default"))) << "a click on it opens the panel";
    picture("proposal-ready");

    // The global shortcut opens the panel with the card; Ctrl+1 picks the first folder, Return files.
    ASSERT_TRUE(openPanelWithShortcut(*program)) << "Ctrl+Alt+A did not open the panel";
    picture("panel-open");
    ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+1")));
    picture("first-folder-picked");
    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    ASSERT_TRUE(testing::processEventsUntil([&] { return notifications->freshCount("Abgelegt") == 1; }, 20s))
        << "no \"Abgelegt\" after Ctrl+1 and Return";
    const auto filed = notifications->withSummary("Abgelegt").back();
    EXPECT_TRUE(filed.body.endsWith(QStringLiteral(" → Strom"))) << filed.body.toStdString();
    EXPECT_FALSE(fs::exists(scanned));
    const auto inFolder = filesIn(first);
    std::vector<fs::path> moved;
    for (const auto& file : inFolder) {
        if (sha256(file) == content) moved.push_back(file);
    }
    ASSERT_EQ(moved.size(), 1u) << "the letter is not in " << first;
    EXPECT_EQ(QString::fromStdString(moved.front().filename().string()) + QStringLiteral(" → Strom"), filed.body);
    EXPECT_EQ(fs::path(moved.front()).extension(), ".pdf");
    picture("filed");

    // A second start asks the running one for its panel and ends; one instance stays.
    auto second = home.start();
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(program->state(), QProcess::Running);
    EXPECT_TRUE(busNameTaken());
    EXPECT_TRUE(testing::processEventsUntil([&] { return panelShown(*program); }, 5s));
    picture("second-start");

    // "Beenden" in the tray icon's context menu: the last entry, chosen by keyboard.
    const auto icon = trayIcon(pid);
    ASSERT_TRUE(icon.has_value());
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(icon->center().x()),
                         QString::number(icon->center().y()), QStringLiteral("click"), QStringLiteral("3")}));
    // The menu is a window of its own, narrower than the panel and larger than the icon.
    const auto menuShown = [&] {
        for (const XWindow& window : visibleWindows(pid, QStringLiteral(".*"))) {
            const QRect& g = window.geometry;
            if (g.width() > 64 && g.width() < 300 && g.height() > 30 && g.height() < 200) return true;
        }
        return false;
    };
    ASSERT_TRUE(testing::processEventsUntil(menuShown, 5s)) << "no context menu on a right click";
    picture("tray-menu");
    ASSERT_TRUE(pressKeys(QStringLiteral("Up")));
    picture("quit-chosen");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    ASSERT_TRUE(program->waitForFinished(5000)) << "still running 5 s after \"Beenden\"";
    EXPECT_LE(clock.elapsed(), 2000) << "\"Beenden\" took " << clock.elapsed() << " ms";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(testing::processEventsUntil([] { return !busNameTaken(); }, 5s));
    picture("ended");

    EXPECT_EQ(integrityCheck(home.database()), "ok");
    EXPECT_TRUE(hiddenEntries(home.root()).empty());
    for (const auto& path : pictures) std::cout << "[ PICTURE  ] " << path << "\n";
}

}  // namespace
}  // namespace fildor::endtoend
