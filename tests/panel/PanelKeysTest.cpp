// The review keys from where the panel opens: the search field holds the focus, yet Ctrl+1…5 and
// Return must file the card a person sees, without the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "review/ReviewFakes.h"
#include "support/RecordingDesktopActions.h"
#include "support/RecordingMailComposer.h"
#include "support/TemporaryFolder.h"
#include "ui/panel/KeyedRows.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/SearchRow.h"
#include "ui/panel/UndoBanner.h"
#include "ui/review/ReviewCard.h"

namespace fildor::ui {
namespace {

using namespace fildor::testing;

class PanelKeys : public ::testing::Test {
protected:
    TemporaryFolder temp;
    Store store{temp / "fildor.sqlite"};
    FakeReviewBackend backend{store};
    SilentMicrophone microphone;
    SpeechInput speechInput{std::make_shared<ManualRecognizer>(), microphone, Clock::system(),
                            SpeechInputController::mainThreadPost()};
    SpeechInputController speech{speechInput};
    RecordingDesktopActions desktop;
    RecordingMailComposer mail;
    PanelContent content{desktop, mail,
                         [this](const QUuid& id) -> QWidget* { return new ReviewCard(backend, speech, id); }};

    QUuid add(const std::string& name, ItemStatus status, std::vector<std::string> folders) {
        InboxItem item = InboxItem::forFile(temp / "Scans" / (name + ".pdf"));
        item.name = name;
        item.status = status;
        for (const auto& folder : folders) item.folders.push_back(FolderCandidate{folder, 0.5, {folder}});
        if (!item.folders.empty()) item.chosenFolder = item.folders.front().url;
        return backend.add(std::move(item));
    }
    ReviewCard* card(const QUuid& id) const {
        return static_cast<ReviewCard*>(content.cards()->row(id.toString(QUuid::WithoutBraces)));
    }
    bool focusedIn(const QUuid& id) const { return card(id)->isAncestorOf(QApplication::focusWidget()); }
    // The panel at its full size, shown and active, so that it has the keys.
    void showActive() {
    content.resize(PanelContent::kWidth, PanelContent::kMaxHeight);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    content.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    }
};

TEST_F(PanelKeys, CtrlDigitInTheSearchFieldChoosesOnTheFirstCardAwaitingFilingAndReturnFilesIt) {
    // The card filed a moment ago still shows; the next one waits; the last has no folders yet.
    const QUuid filed = add("Strom Januar", ItemStatus::done("/Ablage/Strom/Strom Januar.pdf"), {"/Ablage/Strom"});
    const QUuid next = add("Telekom März", ItemStatus::ready(), {"/Ablage/Telekom", "/Ablage/Handy"});
    const QUuid bare = add("Scan 0003", ItemStatus::analyzing(), {});
    content.setItems({filed, next, bare});
    ASSERT_NO_FATAL_FAILURE(showActive());
    QLineEdit* search = content.searchRow()->field();
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());

    QTest::keyClick(search, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(backend.calls, std::vector<std::string>{"folder /Ablage/Handy"});
    EXPECT_TRUE(search->text().isEmpty()) << "the key typed into the search";
    ASSERT_TRUE(card(next)->isAncestorOf(QApplication::focusWidget())) << "the card did not take the focus";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(backend.count("file "), 1u);
    EXPECT_EQ(backend.calls.back(), "file Telekom März -> /Ablage/Handy");

    // A digit that no card offers changes nothing; neither does one when no card awaits filing.
    search->setFocus();
    QTest::keyClick(search, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(backend.calls.size(), 2u);
    backend.change(next, [](InboxItem& item) { item.status = ItemStatus::filing(); });
    QTest::keyClick(search, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(backend.calls.size(), 2u);
    EXPECT_TRUE(search->hasFocus());
}

TEST_F(PanelKeys, WhenTheFocusedCardStartsFilingTheNextCardAwaitingFilingTakesTheFocus) {
    // In order: one waiting, the one being filed, one already filing, one waiting.
    const QUuid before = add("Strom Januar", ItemStatus::ready(), {"/Ablage/Strom"});
    const QUuid filing = add("Telekom März", ItemStatus::ready(), {"/Ablage/Telekom"});
    const QUuid busy = add("Allianz Beitrag", ItemStatus::filing(), {"/Ablage/Allianz"});
    const QUuid after = add("Stadtwerke Abschlag", ItemStatus::ready(), {"/Ablage/Strom"});
    content.setItems({before, filing, busy, after});
    ASSERT_NO_FATAL_FAILURE(showActive());

    // A card that does not hold the focus moves nothing.
    card(before)->focusName();
    backend.change(filing, [](InboxItem& item) { item.status = ItemStatus::filing(); });
    content.passFocusOn(filing);
    EXPECT_TRUE(focusedIn(before));

    // From the focused card the focus skips the card already filing and goes on to the next that
    // waits; from the last it wraps round to the first.
    card(filing)->focusName();
    content.passFocusOn(filing);
    EXPECT_TRUE(focusedIn(after));
    backend.change(after, [](InboxItem& item) { item.status = ItemStatus::done("/Ablage/Strom/x.pdf"); });
    content.passFocusOn(after);
    EXPECT_TRUE(focusedIn(before));

    // With no card left to file, the search field takes it.
    backend.change(before, [](InboxItem& item) { item.status = ItemStatus::filing(); });
    content.passFocusOn(before);
    EXPECT_TRUE(content.searchRow()->field()->hasFocus());
}

TEST_F(PanelKeys, WhenTheMoveFailsTheCardTakesTheFocusBackAndReturnFilesItAgain) {
    const QUuid failing = add("Telekom März", ItemStatus::ready(), {"/Ablage/Telekom"});
    const QUuid other = add("Strom Januar", ItemStatus::ready(), {"/Ablage/Strom"});
    content.setItems({failing, other});
    ASSERT_NO_FATAL_FAILURE(showActive());
    auto fail = [&](const QUuid& id) {
        backend.change(id,
                       [](InboxItem& item) { item.status = ItemStatus::failed("Den Zielordner gibt es nicht mehr."); });
        content.takeFocusBack(id);
    };

    // Confirmed with Return: the focus moves on while the move runs, and comes back when it fails.
    card(failing)->focusName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(backend.count("file "), 1u);
    backend.change(failing, [](InboxItem& item) { item.status = ItemStatus::filing(); });
    content.passFocusOn(failing);
    ASSERT_TRUE(focusedIn(other));
    fail(failing);
    ASSERT_TRUE(focusedIn(failing));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(backend.count("file "), 2u) << "Return alone files it again";

    // With no other card the search field held the focus meanwhile; the card takes it back too.
    backend.change(other, [](InboxItem& item) { item.status = ItemStatus::done("/Ablage/Strom/x.pdf"); });
    backend.change(failing, [](InboxItem& item) { item.status = ItemStatus::filing(); });
    content.passFocusOn(failing);
    ASSERT_TRUE(content.searchRow()->field()->hasFocus());
    fail(failing);
    EXPECT_TRUE(focusedIn(failing));

    // Where the person has put the focus meanwhile, it stays.
    backend.change(other, [](InboxItem& item) { item.status = ItemStatus::ready(); });
    backend.change(failing, [](InboxItem& item) { item.status = ItemStatus::filing(); });
    content.passFocusOn(failing);
    ASSERT_TRUE(focusedIn(other));
    content.searchRow()->field()->setFocus();
    fail(failing);
    EXPECT_TRUE(content.searchRow()->field()->hasFocus());
}

// After a filing by keys the focus rests in the next card's name field (or the search field), and
// Ctrl+Z there must reach the undo banner, unless the field has typing of its own to undo.
TEST_F(PanelKeys, CtrlZAfterAFilingByKeysUndoesItUnlessTheFocusedFieldHasAnEditOfItsOwn) {
    enum class Focus { nextCardsName, search };
    struct Case {
        const char* name;
        Focus focus;
        bool ownEdit;
        bool banner;
        bool undone;  // the filing
    };
    const Case cases[] = {
        {"next card's name, untouched, banner", Focus::nextCardsName, false, true, true},
        {"next card's name, typed into, banner", Focus::nextCardsName, true, true, false},
        {"next card's name, untouched, no banner", Focus::nextCardsName, false, false, false},
        {"next card's name, typed into, no banner", Focus::nextCardsName, true, false, false},
        {"search field, untouched, banner", Focus::search, false, true, true},
        {"search field, typed into, banner", Focus::search, true, true, false},
        {"search field, untouched, no banner", Focus::search, false, false, false},
        {"search field, typed into, no banner", Focus::search, true, false, false},
    };
    ASSERT_NO_FATAL_FAILURE(showActive());
    QSignalSpy undos(&content, &PanelContent::undoRequested);
    auto text = [](QWidget* field) {
        if (auto* line = qobject_cast<QLineEdit*>(field)) return line->text();
        return static_cast<QPlainTextEdit*>(field)->toPlainText();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid filed = add("Telekom März", ItemStatus::ready(), {"/Ablage/Telekom"});
        const QUuid next = add("Strom Januar", ItemStatus::ready(), {"/Ablage/Strom"});
        content.setItems({filed, next});
        content.searchRow()->field()->setText(QString());  // and its undo history with it
        undos.clear();

        // Filed with Return; the focus moves on while the move runs.
        card(filed)->focusName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        backend.change(filed, [](InboxItem& item) { item.status = ItemStatus::filing(); });
        if (c.focus == Focus::search) backend.change(next, [](InboxItem& item) { item.status = ItemStatus::filing(); });
        content.passFocusOn(filed);
        QWidget* field = QApplication::focusWidget();
        ASSERT_TRUE(field);
        if (c.focus == Focus::search) {
            ASSERT_EQ(field, content.searchRow()->field());
        } else {
            ASSERT_TRUE(card(next)->isAncestorOf(field));
        }
        if (c.banner) {
            Filed done;
            done.name = "Telekom März.pdf";
            content.setUndoable(done);
        } else {
            content.setUndoable(std::nullopt);
        }
        const QString before = text(field);
        if (c.ownEdit) QTest::keyClicks(field, QStringLiteral("x"));

        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(undos.count(), c.undone ? 1 : 0);
        EXPECT_EQ(text(field), before) << "the field's own edit was not undone";
    }
}

}  // namespace
}  // namespace fildor::ui
