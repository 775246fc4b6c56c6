/*
 * Builds a panel view on top of the state fixture and checks how clicks, typing, dropped files,
 * notification answers and a fake scanner change the inbox and the widgets. Tests reach the
 * outside world through the wiring in makeView(), which hands the view a scripted file chooser,
 * label widgets in place of cards, and the fixture's desktop and mail doubles. Files and scans may
 * enter the inbox after the triggering call has returned, so those tests wait for a state to be
 * reached before they compare. Where a result must show at once, the test compares without
 * waiting.
 */
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <fstream>

#include "ai/LocalModelState.h"
#include "app/FileIdentity.h"
#include "app/ImportWriter.h"
#include "app/ScanImport.h"
#include "core/AppError.h"
#include "state/StateFixture.h"
#include "support/PdfFixture.h"
#include "ui/panel/EmptyInbox.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/PanelView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/panel/ScannerButton.h"
#include "ui/panel/SearchRow.h"
#include "ui/panel/StatusDot.h"

namespace fildor::ui {
namespace {

using namespace std::chrono_literals;

// Members go in reverse order and before the base class, so the view is destroyed while the model
// and the chooser answer, as well as the base's state and settings, still exist.
class PanelViewTest : public testing::StateFixture {
protected:
    LocalModelState model;
    // The chooser callback reads this at each click, so a test may change it after the view is
    // built. Empty stands for a cancelled dialog.
    std::vector<std::filesystem::path> chooserAnswer;
    int onboardingsMade = 0;
    std::unique_ptr<PanelView> view;
    // Read once, in makeView(): a test with a scanner has to set it before that call. Null builds
    // the panel without one.
    ScanImport* scanner = nullptr;

    // make() has to run first because the wiring dereferences state. Settings that should hold
    // from the start are set before this call, later changes test the live update.
    void makeView() {
        make();
        view = std::make_unique<PanelView>(PanelWiring{
            .state = *state,
            .settings = *settings,
            .localModel = model,
            .desktop = desktop,
            .mail = mail,
            .card = [](const QUuid& id) -> QWidget* { return new QLabel(id.toString()); },
            .onboarding =
                [this]() -> QWidget* {
                    ++onboardingsMade;
                    return new QLabel(QStringLiteral("Willkommen"));
                },
            .openSettings = {},
            .chooseFiles = [this](QWidget*) { return chooserAnswer; },
            .scanner = scanner,
        });
        view->resize(380, 500);
        // The scanner tests count on this show: they wait for the device lookup right after
        // makeView() and start none themselves.
        view->show();
    }

    // Every file carries the same page text and differs in its name, so tests with several files
    // also rely on equal text not counting as a duplicate.
    std::filesystem::path pdf(const std::string& name) {
        const auto file = temp / name;
        testing::writePdf(file, {testing::textPage({"Rechnung", "Stadtwerke Beispiel"})});
        return file;
    }

    // rfind with position 0 can match only at the start, which makes it a prefix test. The blank
    // in "open " matters: it matches "open /home" but not a longer verb such as "openSettings".
    int calls(const std::string& kind) const {
        return static_cast<int>(std::count_if(desktop.calls.begin(), desktop.calls.end(),
                                              [&](const std::string& call) { return call.rfind(kind, 0) == 0; }));
    }

    // Until the files added by hand have been read (on a worker) and entered the inbox.
    void readChosen() {
        ASSERT_TRUE(testing::waitUntil([&] { return !state->readingChosenFiles(); }));
    }
    // Sends the enter event before the drop, as a real drag does. sendEvent returns after the
    // event is handled, so the flag can be checked directly and the mime data on the stack
    // outlives both events.
    void drop(const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        EXPECT_TRUE(view->dropTargeted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &dropped);
        // Expected for the folder, the text file and the remote address too: the drop as a whole
        // is accepted, and what it holds is sorted out afterwards.
        EXPECT_TRUE(dropped.isAccepted());
        EXPECT_FALSE(view->dropTargeted());
    }
};

TEST_F(PanelViewTest, DropsTakeInLocalDocumentsOnly) {
    settings->setOnboarded(true);
    makeView();
    const auto document = pdf("Rechnung.pdf");
    const auto folder = temp / "Ordner.pdf";  // a folder, even with a document's name
    std::filesystem::create_directories(folder);
    const auto text = temp / "Notiz.txt";
    std::ofstream(text) << "Notiz";
    struct Case {
        const char* name;
        QUrl url;
        // The running total after this row, not what the row adds, since all rows share one inbox:
        // three refusals keep it at 0, the document makes it 1, and its repeat leaves it at 1.
        std::size_t items;
    };
    const Case cases[] = {
        {"folder", QUrl::fromLocalFile(QString::fromStdString(folder.string())), 0},
        {"text file", QUrl::fromLocalFile(QString::fromStdString(text.string())), 0},
        {"remote", QUrl(QStringLiteral("https://example.org/Rechnung.pdf")), 0},
        {"pdf", QUrl::fromLocalFile(QString::fromStdString(document.string())), 1},
        {"the same pdf again", QUrl::fromLocalFile(QString::fromStdString(document.string())), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drop({c.url});
        readChosen();
        EXPECT_EQ(state->items().size(), c.items);
    }
    EXPECT_EQ(state->items().front().url, document);
    // The card stands where the empty inbox stood.
    EXPECT_FALSE(view->content()->emptyInbox()->isVisibleTo(view.get()));
}

TEST_F(PanelViewTest, TheChooserIngestsInItsOrderAndCancellingDoesNothing) {
    settings->setOnboarded(true);
    makeView();
    chooserAnswer = {};
    view->content()->footer()->addButton()->click();
    readChosen();
    EXPECT_TRUE(state->items().empty());
    // Deliberately not alphabetical, so an inbox that sorted the files by name would fail the
    // comparison below.
    chooserAnswer = {pdf("c.pdf"), pdf("a.pdf"), pdf("b.pdf")};
    view->content()->footer()->addButton()->click();
    readChosen();
    ASSERT_EQ(state->items().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(state->items()[i].url, chooserAnswer[i]);
}

// A stack of scans arriving in one turn of the event loop: the first shows at once, the rest
// once, at the end of the turn, instead of the card list being laid out anew per document.
TEST_F(PanelViewTest, ABurstOfArrivalsInOneTurnReachesTheInboxOnce) {
    settings->setOnboarded(true);
    makeView();
    constexpr std::size_t kBurst = 40;
    std::vector<std::filesystem::path> files;
    for (std::size_t n = 0; n < kBurst; ++n) files.push_back(pdf("Scan_" + std::to_string(n) + ".pdf"));
    // Read by a worker beforehand (as the scan-folder watch hands them over): all in one turn.
    for (const auto& file : files) state->ingest(file, FileIdentity::of(file));
    ASSERT_EQ(state->items().size(), kBurst);
    // Nothing since the loop has gone back to the event loop, so the state holds 40 items while
    // the list still shows the first card. Waiting before this line would let the other 39 in and
    // void the check.
    EXPECT_EQ(view->content()->cards()->keys().size(), 1u);
    EXPECT_FALSE(view->content()->emptyInbox()->isVisibleTo(view.get()));
    ASSERT_TRUE(testing::waitUntil([&] { return view->content()->cards()->keys().size() == kBurst; }));
    for (std::size_t n = 0; n < kBurst; ++n)
        EXPECT_EQ(view->content()->cards()->keys()[n], state->items()[n].id.toString(QUuid::WithoutBraces));
    // A single arrival later shows at once.
    const auto late = pdf("Nachzügler.pdf");
    // The burst's turn has ended during the wait above, so this arrival counts as a first one
    // again and the 41st card is expected without waiting.
    state->ingest(late, FileIdentity::of(late));
    EXPECT_EQ(view->content()->cards()->keys().size(), kBurst + 1);
}

TEST_F(PanelViewTest, TypingSearchesWithTheWholeTextAndTheFieldShowsTheQuery) {
    settings->setOnboarded(true);
    makeView();
    QLineEdit* field = view->content()->searchRow()->field();
    // Keys arrive one by one, so a search fed with the last key instead of the field's text would
    // end as "c".
    QTest::keyClicks(field, QStringLiteral("abc"));
    EXPECT_EQ(state->query(), "abc");
    view->content()->searchRow()->clearButton()->click();
    EXPECT_EQ(state->query(), "");
    state->search("Strom");
    EXPECT_EQ(field->text(), QStringLiteral("Strom"));
}

TEST_F(PanelViewTest, TheOnboardingStandsUntilSetupIsDone) {
    makeView();
    EXPECT_TRUE(view->showsOnboarding());
    EXPECT_EQ(onboardingsMade, 1);
    settings->setOnboarded(true);
    EXPECT_FALSE(view->showsOnboarding());
    // isVisibleTo asks whether the widget would show within the view, so the answer does not
    // depend on the view itself being on screen.
    EXPECT_TRUE(view->content()->isVisibleTo(view.get()));
}

TEST_F(PanelViewTest, TheDotAndTheModeSwitchFollowTheSettings) {
    settings->setOnboarded(true);
    settings->setMode(AIMode::api);
    settings->setApiKey("");
    makeView();
    StatusDot* dot = view->content()->footer()->statusDot();
    EXPECT_EQ(dot->colour(), StatusColour::red);
    settings->setApiKey("sk-test");
    EXPECT_EQ(dot->colour(), StatusColour::green);
    settings->setMode(AIMode::local);
    settings->setLocalEngine("rules");
    // The phase decides the colour here even with the engine set to "rules". Changes to the
    // settings are checked at once above, whereas a phase may reach the dot later and is waited
    // for.
    model.setPhase(LocalModelState::Phase::loading(0.3));
    EXPECT_TRUE(testing::waitUntil([&] { return dot->colour() == StatusColour::yellow; }));
    model.setPhase(LocalModelState::Phase::failed("kaputt"));
    EXPECT_TRUE(testing::waitUntil([&] { return dot->colour() == StatusColour::red; }));
}

// The answers to our notifications, with the panel shown on request as the program does it.
TEST_F(PanelViewTest, NotificationAnswersOpenRevealMailOrShowPanel) {
    settings->setOnboarded(true);
    makeView();
    PanelWindow window(new QWidget, PanelWindow::Style::besideTray, [] { return 300; });
    // Connected with the window as context, so the connection ends with it. Both live on this
    // thread, so the window is already shown when handleNotification returns.
    QObject::connect(state.get(), &AppState::panelRequested, &window, [&] { window.showAt(std::nullopt); });
    const std::filesystem::path file = "/home/anna/Ablage/2025-03-14 Stadtwerke Beispiel Rechnung Strom.pdf";
    struct Case {
        const char* action;
        bool panel;
        std::optional<std::filesystem::path> path;
        int opened, revealed, mailed;
        bool panelShown;
    };
    // The panel flag outweighs the action: "mail" with a path and the flag sends nothing and shows
    // the panel. Without flag and path nothing happens at all.
    const Case cases[] = {
        {"default", false, file, 1, 0, 0, false},
        {"open", false, file, 1, 0, 0, false},
        {"finder", false, file, 0, 1, 0, false},
        {"mail", false, file, 0, 0, 1, false},
        {"mail", true, file, 0, 0, 0, true},
        {"default", true, std::nullopt, 0, 0, 0, true},
        {"open", false, std::nullopt, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.panel ? " panel" : "") + (c.path ? " path" : ""));
        // The expected counts are per row, so calls, messages and the window's visibility are
        // reset before each answer.
        desktop.calls.clear();
        mail.messages.clear();
        window.hide();
        state->handleNotification({c.action, c.path, c.panel});
        EXPECT_EQ(calls("open "), c.opened);
        EXPECT_EQ(calls("reveal "), c.revealed);
        ASSERT_EQ(static_cast<int>(mail.messages.size()), c.mailed);
        if (c.mailed) {
            EXPECT_EQ(mail.messages[0].subject, "2025-03-14 Stadtwerke Beispiel Rechnung Strom");
            EXPECT_EQ(mail.messages[0].attachments, (std::vector<std::filesystem::path>{file}));
        }
        EXPECT_EQ(window.isVisible(), c.panelShown);
    }
}

// A scanner that lists one device (while switched on) and delivers a coloured page, or fails.
class PageScanner final : public Scanner {
public:
    bool fail = false;
    // Atomic so that a lookup on another thread can read it while the test switches the device on.
    std::atomic<bool> on{true};
    // Counts a lookup before the device is checked, so one that finds nothing counts as well.
    std::atomic<int> lookups{0};
    std::vector<ScannerDevice> devices(std::stop_token) override {
        ++lookups;
        if (!on) return {};
        return {{"test:0", "Testscanner"}};
    }
    QImage scanPage(const std::string&, std::stop_token) override {
        if (fail) throw AppError("Fildor", 1, "Der Scanner meldet einen Papierstau.");
        QImage page(120, 160, QImage::Format_RGB32);
        page.fill(QColor(40, 120, 200));
        return page;
    }
};

TEST_F(PanelViewTest, TheScannerIsLookedForOnFirstShowAndItsPageEntersTheInbox) {
    settings->setOnboarded(true);
    auto device = std::make_shared<PageScanner>();
    ImportWriter writer(temp / "Import");
    ScanImport import(device, writer);
    scanner = &import;
    makeView();
    // The only way from the scanner to the inbox in this test, so it has to be set before the
    // first scan is triggered.
    writer.setOnImport([this](const std::filesystem::path& file) { state->ingest(file); });

    ScannerButton* button = view->content()->footer()->scannerButton();
    ASSERT_TRUE(testing::waitUntil([&] { return button->isVisibleTo(view.get()); }));
    ASSERT_EQ(button->deviceMenu()->actions().size(), 1);
    EXPECT_EQ(button->deviceMenu()->actions()[0]->text(), QStringLiteral("Testscanner"));

    button->deviceMenu()->actions()[0]->trigger();
    ASSERT_TRUE(testing::waitUntil([&] { return state->items().size() == 1; }));
    const auto file = state->items()[0].url;
    EXPECT_EQ(file.parent_path(), temp / "Import");
    EXPECT_EQ(file.extension(), ".jpg");

    // A failed scan is told on the message line.
    device->fail = true;
    button->deviceMenu()->actions()[0]->trigger();
    ASSERT_TRUE(testing::waitUntil([&] { return view->content()->messageLine()->isVisibleTo(view.get()); }));
    EXPECT_TRUE(view->content()->messageLine()->text().contains(QStringLiteral("Papierstau")));
    EXPECT_EQ(state->items().size(), 1u);
}

TEST_F(PanelViewTest, AScannerSwitchedOnLaterAppearsWhenThePanelIsShownAgain) {
    settings->setOnboarded(true);
    auto device = std::make_shared<PageScanner>();
    device->on = false;
    ImportWriter writer(temp / "Import");
    ScanImport import(device, writer, clock);
    scanner = &import;
    makeView();
    ScannerButton* button = view->content()->footer()->scannerButton();
    // A lookup that found nothing is finished too. Without this wait the hidden button could just
    // mean that the lookup was still running.
    ASSERT_TRUE(testing::waitUntil([&] { return import.isDiscovered(); }));
    EXPECT_FALSE(button->isVisibleTo(view.get()));

    device->on = true;
    struct Step {
        const char* what;
        std::chrono::seconds later;
        int lookups;
        bool shown;
    };
    // The delays add up to 0, 9, 10 and 12 s after the first look. Ten seconds is the first moment
    // that allows a new one, and at 12 s the second look is only 2 s old.
    const Step steps[] = {
        {"shown again at once: no new look", 0s, 1, false},
        {"9 s after the first look", 9s, 1, false},
        {"10 s after the first look", 1s, 2, true},
        {"shown again soon after", 2s, 2, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Showing a visible widget does nothing, so it must be hidden first for show() to count as
        // a new showing.
        view->hide();
        clock.advance(step.later);
        view->show();
        ASSERT_TRUE(testing::waitUntil([&] { return !import.isDiscovering(); }));
        QApplication::processEvents();
        EXPECT_EQ(device->lookups, step.lookups);
        EXPECT_EQ(button->isVisibleTo(view.get()), step.shown);
    }
}

}  // namespace
}  // namespace fildor::ui
