// The shortcut tab records one combination and re-registers it at once; the privacy tab follows
// the mode live and names this system's data folder.
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>

#include "SettingsFixture.h"
#include "ui/settings/Look.h"
#include "ui/settings/PrivacyTab.h"
#include "ui/settings/ShortcutRecorder.h"
#include "ui/settings/ShortcutTab.h"

namespace fildor::testing {
namespace {

class ShortcutTabTest : public SettingsFixture {
protected:
    ShortcutTab& tab() { return *window->shortcutTab(); }
    ShortcutRecorder* recorder() { return tab().recorder(); }

    void record(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        recorder()->setFocus();
        QTest::keyClick(recorder(), key, modifiers);
    }
};

// The panel toggles on the combination the desktop reports; after a new one is recorded the old
// one no longer does. (The desktop's key grab itself is tested with the X11 implementation.)
TEST_F(ShortcutTabTest, ANewCombinationTogglesThePanelAndTheOldOneNoLonger) {
    int toggles = 0;
    shortcut.setHandler([&] { ++toggles; });
    makeSettings();
    openWindow(4);
    EXPECT_EQ(recorder()->shownText(), "Strg+Alt+A");
    shortcut.press("Ctrl+Alt+A");
    EXPECT_EQ(toggles, 1);

    record(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);

    EXPECT_EQ(shortcut.requests, std::vector<std::string>{"Ctrl+Alt+B"});
    EXPECT_EQ(calls.shortcuts, std::vector<std::string>{"Ctrl+Alt+B"});
    EXPECT_EQ(recorder()->keySequence(), QKeySequence("Ctrl+Alt+B"));
    EXPECT_EQ(recorder()->shownText(), "Strg+Alt+B");
    shortcut.press("Ctrl+Alt+A");
    EXPECT_EQ(toggles, 1);
    shortcut.press("Ctrl+Alt+B");
    EXPECT_EQ(toggles, 2);
    EXPECT_FALSE(tab().problemLabel()->isVisible());
    screenshot(window.get(), QStringLiteral("settings-kuerzel"));
}

TEST_F(ShortcutTabTest, OnlyTheFirstCombinationIsKept) {
    makeSettings();
    openWindow(4);
    record(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    record(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    // Each press is a recording of its own, never a sequence of two.
    EXPECT_EQ(shortcut.requests, (std::vector<std::string>{"Ctrl+Shift+K", "Ctrl+Shift+L"}));
    EXPECT_EQ(recorder()->keySequence().count(), 1);
    EXPECT_EQ(recorder()->shownText(), "Strg+Umschalt+L");
}

TEST_F(ShortcutTabTest, ATakenCombinationIsReportedAndThePreviousOneStays) {
    int toggles = 0;
    shortcut.setHandler([&] { ++toggles; });
    shortcut.taken = {"Ctrl+Alt+T"};
    makeSettings();
    openWindow(4);

    record(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);

    EXPECT_EQ(shortcut.requests, (std::vector<std::string>{"Ctrl+Alt+T", "Ctrl+Alt+A"}));
    EXPECT_TRUE(calls.shortcuts.empty());
    EXPECT_TRUE(tab().problemLabel()->isVisible());
    EXPECT_EQ(tab().problemLabel()->text(),
              "Strg+Alt+T ist bereits von einem anderen Programm belegt. Es gilt weiter Strg+Alt+A.");
    EXPECT_EQ(recorder()->shownText(), "Strg+Alt+A");
    shortcut.press("Ctrl+Alt+A");
    EXPECT_EQ(toggles, 1);
    screenshot(window.get(), QStringLiteral("settings-kuerzel-belegt"));

    record(Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(tab().problemLabel()->isVisible());
}

// Where the desktop offers no global shortcut at all (a Wayland desktop without the portal), the
// tab says so when it opens, not only after a combination was recorded in vain.
TEST_F(ShortcutTabTest, WithoutAnyGlobalShortcutTheTabSaysSoBeforeAnythingIsRecorded) {
    shortcut.unavailable = true;
    shortcut.setSequence("Ctrl+Alt+A");
    shortcut.requests.clear();
    makeSettings();
    openWindow(4);

    EXPECT_TRUE(tab().problemLabel()->isVisible());
    EXPECT_EQ(tab().problemLabel()->text(), "Dieser Desktop erlaubt keine systemweiten Tastenkürzel.");
    EXPECT_FALSE(recorder()->isEnabled());
    EXPECT_EQ(recorder()->findChild<QLineEdit*>()->placeholderText(), "Nicht verfügbar");
    EXPECT_TRUE(shortcut.requests.empty());
    screenshot(window.get(), QStringLiteral("settings-kuerzel-ohne"));
}

class PrivacyTabTest : public SettingsFixture {};

TEST_F(PrivacyTabTest, TheStatementFollowsTheModeLive) {
    makeSettings();
    openWindow(5);
    PrivacyTab& tab = *window->privacyTab();
    const QString details = QStringLiteral(
        "Im API-Modus gehen nur extrahierte Texte (kein Bild, keine Datei) an die OpenAI-API. Alle Daten, "
        "Suchindex und Lernhistorie liegen lokal in ~/.local/share/Fildor.");
    EXPECT_EQ(tab.statement(), "Lokal-Modus: nichts verlässt diesen Rechner.");
    EXPECT_EQ(tab.symbolName(), "checkmark.shield");
    EXPECT_EQ(tab.statementColour(), look::green());
    EXPECT_EQ(tab.details(), details);
    screenshot(window.get(), QStringLiteral("settings-datenschutz"));

    // Switched in the AI tab (or anywhere else) while this tab is open.
    settings->setMode(AIMode::api);
    EXPECT_EQ(tab.statement(), "API-Modus: OCR-Text wird an OpenAI gesendet.");
    EXPECT_EQ(tab.symbolName(), "exclamationmark.shield");
    EXPECT_EQ(tab.statementColour(), look::orange());
    EXPECT_EQ(tab.details(), details);
    screenshot(window.get(), QStringLiteral("settings-datenschutz-api"));
}

TEST_F(PrivacyTabTest, TheDataFolderIsNamedWhereItIs) {
    EXPECT_EQ(PrivacyTab::dataFolderText(), "~/.local/share/Fildor");
    setenv("XDG_DATA_HOME", "/var/lib/anna", 1);
    EXPECT_EQ(PrivacyTab::dataFolderText(), "/var/lib/anna/Fildor");
    setenv("XDG_DATA_HOME", (folder / "home" / "daten").c_str(), 1);
    EXPECT_EQ(PrivacyTab::dataFolderText(), "~/daten/Fildor");
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace fildor::testing
