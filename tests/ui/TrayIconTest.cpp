/*
 * Checks that the tray icon is replaced only when its look would change, that the tooltip follows
 * the count, and that the menu's entries emit their signals.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "ui/tray/TrayIcon.h"

namespace fildor::ui {
namespace {

TEST(TrayIcon, MakesANewIconOnlyWhenTheRingStepOrTheCountChanges) {
    TrayIcon tray;
    tray.setState(0.30, 2);
    const qint64 shown = tray.icon().cacheKey();
    // Both 0.30 and 0.31 round to six twentieths, so the icon's key must stay.
    tray.setState(0.31, 2);
    EXPECT_EQ(tray.icon().cacheKey(), shown);
    tray.setState(0.31, 3);
    const qint64 recounted = tray.icon().cacheKey();
    EXPECT_NE(recounted, shown);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Fildor – 3 offene Dokumente"));
    // Nine twentieths is a new step, so the icon changes although the count does not.
    tray.setState(0.45, 3);
    EXPECT_NE(tray.icon().cacheKey(), recounted);
    tray.setState(std::nullopt, 0);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Fildor"));
}

TEST(TrayIcon, ItsMenuOffersSettingsAndQuit) {
    TrayIcon tray;
    int settings = 0, quit = 0;
    QObject::connect(&tray, &TrayIcon::settingsRequested, [&] { ++settings; });
    QObject::connect(&tray, &TrayIcon::quitRequested, [&] { ++quit; });
    QStringList titles;
    for (QAction* action : tray.contextMenu()->actions()) {
        // Separators have no title; the other entries are triggered once each, hence the counts of
        // 1 below.
        if (action->isSeparator()) continue;
        titles << action->text();
        action->trigger();
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Einstellungen…"), QStringLiteral("Beenden")}));
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quit, 1);
}

}  // namespace
}  // namespace fildor::ui
