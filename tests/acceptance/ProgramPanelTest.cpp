// The program's own wiring of the panel on a desktop without a tray, where the panel is an ordinary
// window: what a click on "Vorschlag bereit" does with it, and the message line about a shortcut
// that another program holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>

#include "acceptance/ProgramHome.h"
#include "fildor/Program.h"
#include "platform/X11GlobalShortcut.h"
#include "support/QtEventLoop.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/settings/ApiKeyField.h"
#include "ui/settings/ShortcutTab.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

ui::PanelView& viewOf(Program& program) { return *static_cast<ui::PanelView*>(program.panel().content()); }

TEST(ProgramPanel, AClickOnVorschlagBereitShowsAndRaisesThePanelAndNeverHidesIt) {
    testing::ProgramHome home;
    Program program;
    program.start();
    ui::PanelWindow& panel = program.panel();
    ASSERT_EQ(panel.style(), ui::PanelWindow::Style::normalWindow) << "this display has no tray";
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    QWidget other;
    other.setWindowTitle(QStringLiteral("Ein anderes Programm"));
    other.resize(300, 200);

    enum class Before { shownAndActive, shownBehindAnotherWindow, hidden };
    for (const Before before : {Before::shownAndActive, Before::shownBehindAnotherWindow, Before::hidden,
                                Before::shownAndActive}) {
        SCOPED_TRACE(static_cast<int>(before));
        switch (before) {
            case Before::shownAndActive:
                program.showPanel();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
                break;
            case Before::shownBehindAnotherWindow:
                other.show();
                other.raise();
                other.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
                ASSERT_TRUE(panel.isVisible()) << "an ordinary window stays when another one is active";
                break;
            case Before::hidden:
                panel.hide();
                break;
        }
        program.state().handleNotification({"default", std::nullopt, true});
        EXPECT_TRUE(panel.isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowActive(&panel));
        testing::processEventsUntil([] { return false; }, 100ms);
        EXPECT_TRUE(panel.isVisible());
    }
}

TEST(ProgramPanel, TheLineAboutATakenShortcutGoesOnceACombinationIsRegistered) {
    testing::ProgramHome home;
    // Another program holds the default combination on this display.
    X11GlobalShortcut holder;
    ASSERT_TRUE(holder.isConnected());
    ASSERT_EQ(holder.setSequence("Ctrl+Alt+A"), GlobalShortcut::Result::Registered);

    Program program;
    program.start();
    QLabel* line = viewOf(program).content()->messageLine();
    auto lineShown = [&] { return line->isVisibleTo(viewOf(program).content()); };
    ASSERT_TRUE(lineShown());
    EXPECT_EQ(line->text(), QStringLiteral("Die Tastenkombination Strg+Alt+A ist schon von einem anderen Programm "
                                           "belegt. Wähle in den Einstellungen eine andere."));

    program.openSettings();
    ShortcutTab* tab = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!tab) tab = window->findChild<ShortcutTab*>();
    }
    ASSERT_TRUE(tab);
    // Still taken: the line stays.
    tab->take(QKeySequence(QStringLiteral("Ctrl+Alt+A")));
    EXPECT_TRUE(tab->problemLabel()->isVisibleTo(tab));
    EXPECT_TRUE(lineShown());
    // A free combination is registered: the line goes at once, not with the next scan.
    tab->take(QKeySequence(QStringLiteral("Ctrl+Alt+B")));
    EXPECT_FALSE(tab->problemLabel()->isVisibleTo(tab));
    EXPECT_FALSE(lineShown());
}

TEST(ProgramPanel, AKeyTypedRightBeforeTheEndIsKept) {
    testing::ProgramHome home;
    Program program;
    program.start();
    program.openSettings();
    ApiKeyField* field = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!field) field = window->findChild<ApiKeyField*>();
    }
    ASSERT_TRUE(field);
    QTest::keyClicks(field->edit(), QStringLiteral("sk-zuletzt"));
    ASSERT_TRUE(field->pending()) << "the key waits for a pause in the typing";
    // The program's end: the process ends right after, without destructors.
    program.stop();
    EXPECT_EQ(program.settings().apiKey(), "sk-zuletzt");
}

}  // namespace
}  // namespace fildor
