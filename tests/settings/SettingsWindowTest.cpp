// The window itself: its size and tabs, raising it when open, and the real folder dialog.
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTabWidget>
#include <QTimer>

#include "SettingsFixture.h"
#include "ui/settings/InboxTab.h"

namespace fildor::testing {
namespace {

// Drives the settings window through its own calls and checks what it then shows. The window tests
// call makeSettings() before openWindow(), whose argument is the index of the tab to start on. The
// folder picker test needs no window: it calls the picker directly and answers its modal dialog
// from a timer.
class SettingsWindowTest : public SettingsFixture {};

TEST_F(SettingsWindowTest, SixTabsInOrderAt520By420) {
    makeSettings();
    SettingsWindow& shown = openWindow();
    EXPECT_EQ(shown.size(), QSize(520, 420));
    QStringList titles;
    for (int i = 0; i < shown.tabs()->count(); ++i) {
        titles << shown.tabs()->tabText(i);
        EXPECT_FALSE(shown.tabs()->tabIcon(i).isNull()) << i;
    }
    EXPECT_EQ(titles, (QStringList{"Ordner", "Eingang", "Benennung", "KI", "Kürzel", "Datenschutz"}));
}

TEST_F(SettingsWindowTest, OpeningAgainKeepsTheOneWindowAndItsTab) {
    makeSettings();
    SettingsWindow& shown = openWindow(2);
    shown.showMinimized();
    QApplication::processEvents();
    shown.present();
    QApplication::processEvents();
    EXPECT_TRUE(shown.isVisible());
    EXPECT_FALSE(shown.isMinimized());
    EXPECT_EQ(shown.tabs()->currentIndex(), 2);

    // The same object is used again after close(), so closing must only hide the window; one that
    // deleted itself would leave `shown` dangling.
    shown.close();
    shown.present();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_EQ(shown.tabs()->currentIndex(), 2);
}

TEST_F(SettingsWindowTest, AChangeTheSettingsFileRefusesIsReportedBelowTheTabs) {
    makeSettings();
    SettingsWindow& shown = openWindow(1);
    EXPECT_FALSE(shown.settingsNotStoredShown());
    // A file where the settings folder should be: no write can succeed.
    std::filesystem::create_directories(folder / "config");
    // A plain file in the folder's place stops even root, whom withdrawn permissions would not.
    writeFile(folder / "config" / "Fildor", "kein Ordner");
    clickToggle(shown.inboxTab()->watchToggle());
    EXPECT_TRUE(settings->settingsNotStored());
    EXPECT_TRUE(shown.settingsNotStoredShown());
    screenshot(&shown, QStringLiteral("settings-nicht-gespeichert"));

    std::filesystem::remove(folder / "config" / "Fildor");
    // The notice goes with the next change that is stored, so a second click is needed.
    clickToggle(shown.inboxTab()->watchToggle());
    EXPECT_FALSE(shown.settingsNotStoredShown());
}

// The real dialog: several folders, typed the way the dialog takes several names, come back in
// order; cancelling gives nothing.
TEST_F(SettingsWindowTest, TheFileDialogPickerReturnsSeveralFolders) {
    std::filesystem::create_directories(folder / "Wurzel" / "Alpha");
    std::filesystem::create_directories(folder / "Wurzel" / "Beta");
    const QString base = QString::fromStdString((folder / "Wurzel").string());
    FileDialogFolderPicker real;

    bool several = false;
    // chooseFolders() blocks until the dialog closes, so the answer is queued first and runs
    // inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        several = dialog->findChild<QListView*>("listView")->selectionMode() == QAbstractItemView::ExtendedSelection;
        dialog->setDirectory(base);
        // The quotes separate the names, which are resolved against the directory set above. Beta
        // comes first, so a result sorted by name would fail the check below.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"Beta\" \"Alpha\"");
        // QFileDialog makes accept() protected; through QDialog it is public, and the virtual call
        // still reaches the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();
    });
    const QStringList chosen = real.chooseFolders(nullptr, true);
    EXPECT_TRUE(several);
    EXPECT_EQ(chosen, (QStringList{base + "/Beta", base + "/Alpha"}));

    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
    });
    EXPECT_TRUE(real.chooseFolders(nullptr, false).isEmpty());
}

}  // namespace
}  // namespace fildor::testing
