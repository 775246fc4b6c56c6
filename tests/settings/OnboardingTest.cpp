// The first-run setup: its three steps, Return, duplicates from the folder dialog, and what
// "Fertig" does (stored flag, one watcher restart, the panel told).
#include <QCheckBox>
#include <QPushButton>

#include "SettingsFixture.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/common/ElidedLabel.h"
#include "ui/settings/ModePicker.h"

namespace fildor::testing {
namespace {

using Roots = std::vector<std::string>;

// Walks the first-run view through its three steps: folders to index, scan folder with its watch
// switch, and AI mode. Choices are stored as soon as they are made, and the folder list is handed
// on after each dialog, but the watcher restart, the onboarded flag and the finished hook wait for
// the last button. The view is built on the fixture's settings, picker and counters. A test that
// needs stored values calls makeSettings before open, which otherwise creates default settings.
class OnboardingTest : public SettingsFixture {
protected:
    OnboardingView& open() {
        if (!settings) makeSettings();
        view = std::make_unique<OnboardingView>(*settings, picker, calls.hooks(), std::chrono::milliseconds(0));
        view->setFixedWidth(OnboardingView::kWidth);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        return *view;
    }

    // The key goes to the focused widget, as real typing would, or to the view itself if nothing
    // in it has the focus.
    void pressReturn() { QTest::keyClick(view->focusWidget() ? view->focusWidget() : view.get(), Qt::Key_Return); }

    // Members of this class are destroyed before the fixture's destructor resets the settings, so
    // the view never outlives the settings object it was given.
    std::unique_ptr<OnboardingView> view;
};

TEST_F(OnboardingTest, ThreeStepsWithReturnAdvancingAndFertigFinishing) {
    OnboardingView& setup = open();
    EXPECT_EQ(setup.step(), 0);
    EXPECT_EQ(setup.header(), "Einrichtung 1 von 3");
    EXPECT_EQ(setup.mainButton()->text(), "Weiter");
    EXPECT_TRUE(setup.listedRoots().isEmpty());

    picker.answers.push_back({"/home/anna/Dokumente", "/home/anna/Archiv"});
    picker.answers.push_back({"/home/anna/Dokumente"});
    QTest::mouseClick(setup.chooseRootsButton(), Qt::LeftButton);
    QTest::mouseClick(setup.chooseRootsButton(), Qt::LeftButton);
    // Unlike the folders tab, this step appends without looking for duplicates, so Dokumente is
    // listed twice.
    const Roots roots{"/home/anna/Dokumente", "/home/anna/Archiv", "/home/anna/Dokumente"};
    EXPECT_EQ(picker.asked, (std::vector<bool>{true, true}));
    EXPECT_EQ(stored()["roots"], nlohmann::json(roots));
    EXPECT_EQ(setup.listedRoots(), (QStringList{"/home/anna/Dokumente", "/home/anna/Archiv", "/home/anna/Dokumente"}));
    // One call per dialog, each with the complete list so far and not just the folders added.
    EXPECT_EQ(calls.roots, (std::vector<Roots>{Roots{"/home/anna/Dokumente", "/home/anna/Archiv"}, roots}));
    screenshot(view.get(), QStringLiteral("onboarding-1"));

    // Gives the main button the focus, so that pressReturn sends its key there.
    setup.mainButton()->setFocus();
    pressReturn();
    EXPECT_EQ(setup.step(), 1);
    EXPECT_EQ(setup.header(), "Einrichtung 2 von 3");
    // No scan folder has been stored yet, so the label shows the default below the temporary home
    // folder.
    EXPECT_EQ(setup.scanFolderLabel()->text().toStdString(), (folder / "home" / "Documents" / "Scans").string());
    EXPECT_TRUE(setup.watchToggle()->isChecked());

    picker.answers.push_back({"/home/anna/Scanner"});
    QTest::mouseClick(setup.chooseScanFolderButton(), Qt::LeftButton);
    EXPECT_EQ(picker.asked.back(), false);
    EXPECT_EQ(stored()["scanFolder"], "/home/anna/Scanner");
    // Off and on again: two real changes, which in the inbox tab would mean two restarts. Here the
    // count has to stay at 0.
    clickToggle(setup.watchToggle());
    clickToggle(setup.watchToggle());
    EXPECT_EQ(stored()["watch"], true);
    // Nothing is watched anew before "Fertig".
    EXPECT_EQ(calls.watcherRestarts, 0);
    screenshot(view.get(), QStringLiteral("onboarding-2"));

    pressReturn();
    EXPECT_EQ(setup.step(), 2);
    EXPECT_EQ(setup.header(), "Einrichtung 3 von 3");
    EXPECT_EQ(setup.mainButton()->text(), "Fertig");
    EXPECT_EQ(setup.modeCaption(), "Alles bleibt auf dem Rechner.");
    QTest::mouseClick(setup.modePicker()->segment(AIMode::api), Qt::LeftButton);
    EXPECT_EQ(stored()["mode"], "API");
    EXPECT_EQ(setup.modeCaption(), "Nur OCR-Text geht an OpenAI. Schlüssel später in den Einstellungen.");
    screenshot(view.get(), QStringLiteral("onboarding-3"));
    QTest::mouseClick(setup.modePicker()->segment(AIMode::local), Qt::LeftButton);
    EXPECT_EQ(setup.modeCaption(), "Alles bleibt auf dem Rechner.");
    // The mode is already stored at this point, but reaching the last step does not yet mark the
    // setup as done.
    EXPECT_FALSE(settings->onboarded());

    // On the last step Return finishes instead of advancing: the flag is written and both hooks
    // are called once.
    pressReturn();
    EXPECT_EQ(stored()["onboarded"], true);
    EXPECT_EQ(calls.watcherRestarts, 1);
    EXPECT_EQ(calls.finished, 1);
    // A second Return before the panel has switched does nothing more.
    pressReturn();
    EXPECT_EQ(calls.watcherRestarts, 1);
    EXPECT_EQ(calls.finished, 1);
}

TEST_F(OnboardingTest, TheSetupAdvancesWithoutChoicesAndCancelledDialogsChangeNothing) {
    OnboardingView& setup = open();
    QTest::mouseClick(setup.chooseRootsButton(), Qt::LeftButton);  // cancelled
    // The file does not exist until something is stored, so its absence shows that neither
    // creating the settings nor the cancelled dialog wrote anything.
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    EXPECT_TRUE(calls.roots.empty());
    QTest::mouseClick(setup.mainButton(), Qt::LeftButton);
    QTest::mouseClick(setup.chooseScanFolderButton(), Qt::LeftButton);  // cancelled
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    QTest::mouseClick(setup.mainButton(), Qt::LeftButton);
    // No folder, scan folder or mode was chosen, and the last button can still be used.
    EXPECT_TRUE(setup.mainButton()->isEnabled());
    QTest::mouseClick(setup.mainButton(), Qt::LeftButton);
    EXPECT_TRUE(settings->onboarded());
    EXPECT_EQ(calls.watcherRestarts, 1);
    EXPECT_EQ(calls.finished, 1);
    // Finishing does not hand on the roots either; that hook belongs to the folder dialog of the
    // first step.
    EXPECT_TRUE(calls.roots.empty());
}

TEST_F(OnboardingTest, ALongPathKeepsItsEnd) {
    makeSettings().setScanFolder("/home/anna/Nextcloud/Gemeinsam/Familie/Post/Eingang/Scanner/Brother-ADS-1700W");
    OnboardingView& setup = open();
    // Moves on to the second step, where the scan folder label is shown, before its shortened text
    // is read.
    QTest::mouseClick(setup.mainButton(), Qt::LeftButton);
    const QString shown = setup.scanFolderLabel()->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Brother-ADS-1700W"))) << shown.toStdString();
}

}  // namespace
}  // namespace fildor::testing
