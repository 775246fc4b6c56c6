// The inbox tab: the watcher is restarted once per real change of the scan folder or the watch
// switch, and only while the tab is shown.
#include <QCheckBox>
#include <QPushButton>

#include "SettingsFixture.h"
#include "ui/common/ElidedLabel.h"
#include "ui/settings/InboxTab.h"

namespace fildor::testing {
namespace {

// Checks when the inbox tab asks for the folder watcher to be restarted, by counting calls of the
// restartWatcher hook. Changes reach the tab by its own controls or by direct calls on the
// settings object, and both count while the tab is shown. The tab compares against the values it
// had when it was last shown, so the order of showTab, hide and the setters decides the expected
// count.
class InboxTabTest : public SettingsFixture {
protected:
    InboxTab& tab() { return *window->inboxTab(); }
};

TEST_F(InboxTabTest, ShowsTheStoredValuesAndRestartsNothingWhenShown) {
    makeSettings().setScanFolder("/home/anna/Scans/Eingang");
    // The flag starts out as true, so storing false first shows that the box reflects the stored
    // value and not a default.
    settings->setSearchablePDF(false);
    openWindow(1);
    EXPECT_TRUE(tab().watchToggle()->isChecked());
    EXPECT_FALSE(tab().searchablePDFToggle()->isChecked());
    EXPECT_EQ(tab().folderLabel()->text(), "/home/anna/Scans/Eingang");
    EXPECT_EQ(calls.watcherRestarts, 0);
    screenshot(window.get(), QStringLiteral("settings-eingang"));
}

TEST_F(InboxTabTest, EachSwitchOfTheWatchToggleRestartsOnce) {
    makeSettings();
    openWindow(1);

    // Watching is on by default, so the first click switches it off and the second one on again.
    // Each is a real change, and the count goes from 0 to 2.
    clickToggle(tab().watchToggle());
    EXPECT_FALSE(settings->watchScanFolder());
    EXPECT_EQ(stored()["watch"], false);
    EXPECT_EQ(calls.watcherRestarts, 1);

    clickToggle(tab().watchToggle());
    EXPECT_EQ(stored()["watch"], true);
    EXPECT_EQ(calls.watcherRestarts, 2);

    // Written again unchanged (elsewhere): no restart.
    settings->setWatchScanFolder(true);
    EXPECT_EQ(calls.watcherRestarts, 2);
}

TEST_F(InboxTabTest, ChoosingAFolderRestartsOnlyWhenItIsAnotherOne) {
    makeSettings().setScanFolder("/s/Scans");
    openWindow(1);

    // The same folder is chosen again: it is written to the file, but the value has not changed
    // and the count stays at 0.
    picker.answers.push_back({"/s/Scans"});
    QTest::mouseClick(tab().changeButton(), Qt::LeftButton);
    EXPECT_EQ(picker.asked, std::vector<bool>{false});
    EXPECT_EQ(stored()["scanFolder"], "/s/Scans");
    EXPECT_EQ(calls.watcherRestarts, 0);

    picker.answers.push_back({"/s/Neu"});
    tab().chooseScanFolder();
    EXPECT_EQ(settings->scanFolder(), "/s/Neu");
    EXPECT_EQ(calls.watcherRestarts, 1);
    EXPECT_EQ(tab().folderLabel()->text(), "/s/Neu");

    // Cancelled: nothing.
    tab().chooseScanFolder();
    EXPECT_EQ(settings->scanFolder(), "/s/Neu");
    EXPECT_EQ(calls.watcherRestarts, 1);
}

TEST_F(InboxTabTest, ChangesMadeWhileTheTabIsNotShownAreNotFollowedUp) {
    makeSettings();
    // Tab 0 is in front, so the inbox tab is hidden while the two setters below run.
    openWindow(0);
    settings->setWatchScanFolder(false);
    settings->setScanFolder("/elsewhere");
    EXPECT_EQ(calls.watcherRestarts, 0);

    // Shown again: the values of that moment are the starting point.
    showTab(1);
    EXPECT_FALSE(tab().watchToggle()->isChecked());
    EXPECT_EQ(calls.watcherRestarts, 0);
    // Equals the value the tab found when it was shown, so nothing restarts; "/third" below
    // differs and brings the count to 1.
    settings->setScanFolder("/elsewhere");
    EXPECT_EQ(calls.watcherRestarts, 0);
    settings->setScanFolder("/third");
    EXPECT_EQ(calls.watcherRestarts, 1);

    // Hidden with the whole window.
    window->hide();
    // The inbox tab is still the current one, but hiding the window hides it too, so this real
    // change leaves the count at 1.
    settings->setScanFolder("/fourth");
    EXPECT_EQ(calls.watcherRestarts, 1);
}

TEST_F(InboxTabTest, TheSearchablePDFToggleOnlyStoresItsFlag) {
    makeSettings();
    openWindow(1);
    clickToggle(tab().searchablePDFToggle());
    EXPECT_EQ(stored()["searchablePDF"], false);
    EXPECT_EQ(calls.watcherRestarts, 0);
}

}  // namespace
}  // namespace fildor::testing
