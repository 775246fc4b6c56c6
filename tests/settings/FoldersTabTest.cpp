// The folders tab: adding several folders at once, duplicates, removal of every equal entry,
// exact path comparison, and the hand-over of the roots after each edit.
#include <QLabel>
#include <QPushButton>

#include "SettingsFixture.h"
#include "ui/common/ElidedLabel.h"
#include "ui/settings/FoldersTab.h"

namespace fildor::testing {
namespace {

using Roots = std::vector<std::string>;

// Drives the folders tab through the fixture's window: each test stores a list of roots, opens tab
// 0, then edits the list by a click or a direct call. The scripted picker supplies what the dialog
// would return. The outcome is read back from the AppSettings object, the JSON file and the roots
// recorded by the rootsChanged hook. Answers have to be queued before the action that opens the
// dialog, and the roots are stored before the window opens, so that setup is not counted as an
// edit.
class FoldersTabTest : public SettingsFixture {
protected:
    FoldersTab& tab() { return *window->foldersTab(); }

    // isVisibleTo asks whether a label would show if the tab did, so the list does not depend on
    // the window being on screen, while labels hidden within the tab are left out.
    QStringList shownPaths() {
        QStringList paths;
        for (ElidedLabel* label : tab().findChildren<ElidedLabel*>()) {
            if (label->isVisibleTo(&tab())) paths << label->text();
        }
        return paths;
    }
};

TEST_F(FoldersTabTest, SeveralFoldersAreAppendedInTheDialogsOrderAndDuplicatesSkipped) {
    makeSettings().setRoots({"/home/anna/Dokumente"});
    openWindow(0);
    // Dokumente is already a root and the second Verträge repeats the first one of the same
    // answer, so two of the four paths are appended.
    picker.answers.push_back({"/home/anna/Verträge", "/home/anna/Dokumente", "/srv/Archiv", "/home/anna/Verträge"});

    QTest::mouseClick(tab().addButton(), Qt::LeftButton);

    const Roots expected{"/home/anna/Dokumente", "/home/anna/Verträge", "/srv/Archiv"};
    EXPECT_EQ(picker.asked, std::vector<bool>{true});
    EXPECT_EQ(settings->roots(), expected);
    EXPECT_EQ(stored()["roots"], nlohmann::json(expected));
    EXPECT_EQ(calls.roots, std::vector<Roots>{expected});
    // Runs pending events first, so that the labels are read after row changes the tab may have
    // left to the event loop.
    QApplication::processEvents();
    EXPECT_EQ(shownPaths(), (QStringList{"/home/anna/Dokumente", "/home/anna/Verträge", "/srv/Archiv"}));
    screenshot(window.get(), QStringLiteral("settings-ordner"));
}

TEST_F(FoldersTabTest, AnExistingRootAddsNothingButIsWrittenAndHandedOnAgain) {
    makeSettings().setRoots({"/a/Belege"});
    // With the file gone, the roots found in it later can come only from the write addFolders
    // causes, not from the setup line above.
    std::filesystem::remove(settingsFile());
    openWindow(0);
    picker.answers.push_back({"/a/Belege"});

    tab().addFolders();

    EXPECT_EQ(settings->roots(), Roots{"/a/Belege"});
    EXPECT_EQ(stored()["roots"], nlohmann::json(Roots{"/a/Belege"}));
    EXPECT_EQ(calls.roots, std::vector<Roots>{Roots{"/a/Belege"}});
}

TEST_F(FoldersTabTest, CancellingTheDialogChangesNothing) {
    makeSettings().setRoots({"/a"});
    std::filesystem::remove(settingsFile());
    openWindow(0);

    // No answer is queued, so the picker returns an empty list, which counts as a cancel.
    tab().addFolders();

    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    EXPECT_TRUE(calls.roots.empty());
}

TEST_F(FoldersTabTest, CaseAndTrailingSlashVariantsAreDifferentRoots) {
    makeSettings().setRoots({"/a/belege"});
    openWindow(0);
    // Paths are compared as plain strings: the first two differ from "/a/belege" by a capital and
    // a slash and are added, the third is equal and is skipped.
    picker.answers.push_back({"/a/Belege", "/a/belege/", "/a/belege"});

    tab().addFolders();

    EXPECT_EQ(settings->roots(), (Roots{"/a/belege", "/a/Belege", "/a/belege/"}));
}

TEST_F(FoldersTabTest, RemovingOneRowRemovesEveryEqualEntryAndKeepsTheOrder) {
    // The onboarding appends without checking, so a path can be listed twice.
    makeSettings().setRoots({"/x", "/a/b", "/y", "/a/b", "/a/b/"});
    openWindow(0);
    // An assertion that ends the test here keeps the index 3 below within the list.
    ASSERT_EQ(tab().removeButtons().size(), 5);

    // Index 3 is the second "/a/b". The equal entry at index 1 goes with it, while "/a/b/" is a
    // different string and stays.
    QTest::mouseClick(tab().removeButtons()[3], Qt::LeftButton);

    const Roots expected{"/x", "/y", "/a/b/"};
    EXPECT_EQ(settings->roots(), expected);
    EXPECT_EQ(stored()["roots"], nlohmann::json(expected));
    EXPECT_EQ(calls.roots, std::vector<Roots>{expected});
    QApplication::processEvents();
    EXPECT_EQ(tab().removeButtons().size(), 3);
}

TEST_F(FoldersTabTest, WithoutRootsOnlyTheAddButtonAndTheCaptionRemain) {
    makeSettings();
    openWindow(0);
    EXPECT_TRUE(tab().removeButtons().isEmpty());
    EXPECT_TRUE(tab().addButton()->isVisible());
    bool caption = false;
    for (QLabel* label : tab().findChildren<QLabel*>()) {
        caption |= label->isVisible() && label->text() == "Nur Ordnernamen und Dateinamen werden indexiert, keine Inhalte.";
    }
    EXPECT_TRUE(caption);
}

TEST_F(FoldersTabTest, ALongPathLosesItsBeginningAndKeepsItsEnd) {
    const std::string path = "/home/anna/Dokumente/Privat/Versicherungen/Kraftfahrzeug/Haftpflicht/2025/Schadensfälle";
    makeSettings().setRoots({path});
    openWindow(0);
    const auto labels = tab().findChildren<ElidedLabel*>();
    ASSERT_EQ(labels.size(), 1);
    // shownText is the shortened form as drawn; the full path remains available in the tool tip.
    const QString shown = labels.front()->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("2025/Schadensfälle"))) << shown.toStdString();
    EXPECT_EQ(labels.front()->toolTip().toStdString(), path);
}

}  // namespace
}  // namespace fildor::testing
