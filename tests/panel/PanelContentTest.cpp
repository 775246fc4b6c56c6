/*
 * Drives one PanelContent through its setters and through simulated keys and clicks, then checks
 * which parts are shown, which signals fire and which row widgets survive. Each test gets a fresh
 * fixture: recording objects take the place of the desktop and mail services, and the card factory
 * makes plain line edits. SetUp shows the widget before the test body runs, since the keyboard
 * tests need a window that can take the focus. What one step sets stays set for the next, so the
 * order of calls inside a test matters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "support/RecordingDesktopActions.h"
#include "support/RecordingMailComposer.h"
#include "ui/panel/AnswerCard.h"
#include "ui/panel/DocRow.h"
#include "ui/panel/EmptyInbox.h"
#include "ui/panel/KeyedRows.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/SearchRow.h"
#include "ui/panel/SectionTitle.h"
#include "ui/panel/UndoBanner.h"

namespace fildor::ui {
namespace {

using testing::RecordingDesktopActions;
using testing::RecordingMailComposer;

class PanelContentTest : public ::testing::Test {
protected:
    // Declaration order counts here: desktop, mail and cardsMade are built before content and
    // destroyed after it, so the references and the factory's this pointer stay usable for as long
    // as content lives.
    RecordingDesktopActions desktop;
    RecordingMailComposer mail;
    int cardsMade = 0;
    PanelContent content{desktop, mail, [this](const QUuid& id) {
                             ++cardsMade;
                             // toString() keeps the braces round the id by default, while the rows
                             // are looked up by the id without braces. The object name and the row
                             // key of a card therefore differ.
                             auto* card = new QLineEdit(id.toString());
                             card->setObjectName(id.toString());
                             return card;
                         }};

    void SetUp() override {
        content.resize(PanelContent::kWidth, PanelContent::kMaxHeight);
        content.show();
    }

    // isVisibleTo() asks whether the widget would be visible if its window were, so a part counts
    // as hidden when it or a parent below the window is hidden, whatever the platform does with
    // the window itself.
    static bool shown(const QWidget* widget) { return widget->isVisibleTo(widget->window()); }
};

TEST_F(PanelContentTest, SectionsFollowTheQueryTheHitsAndTheAnswer) {
    enum class Answer { none, loading, text };
    struct Case {
        const char* name;
        QString query;
        bool docHits;
        bool folderHits;
        Answer answer;
        // Expected: results block, answer card, hint, documents, folders, "Nichts gefunden.", clear button.
        bool results, card, hint, documents, folders, nothing, clear;
    };
    // Two spaces already count as a query: the block, the "nothing" line and the clear button all
    // appear. The hint needs a document hit and no answer yet, so "documents" and "both" show it,
    // "folders" has no document and "answered" has its text already. While an answer loads without
    // hits, the card and the "nothing" line show together.
    const Case cases[] = {
        {"no query", "", true, true, Answer::text, false, true, false, true, true, false, false},
        {"spaces", "  ", false, false, Answer::none, true, false, false, false, false, true, true},
        {"nothing found", "x", false, false, Answer::none, true, false, false, false, false, true, true},
        {"documents", "x", true, false, Answer::none, true, false, true, true, false, false, true},
        {"folders", "x", false, true, Answer::none, true, false, false, false, true, false, true},
        {"both", "x", true, true, Answer::none, true, false, true, true, true, false, true},
        {"asking without hits", "x", false, false, Answer::loading, true, true, false, false, false, true, true},
        {"answered", "x", true, false, Answer::text, true, true, false, true, false, false, true},
    };
    // The cases share one content, so each pass sets the query, both hit lists and the answer
    // anew; leaving one out would let the previous case leak in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        content.setQuery(c.query);
        content.setDocHits(c.docHits ? std::vector<DocHit>{{"/a/Rechnung.pdf", "Rechnung", "Betrag"}}
                                     : std::vector<DocHit>{});
        content.setFolderHits(c.folderHits ? std::vector<std::filesystem::path>{"/home/anna/Ablage/Strom"}
                                           : std::vector<std::filesystem::path>{});
        // The two arguments encode three states: text with false is a finished answer, nullopt
        // with true is one still loading, and nullopt with false is none.
        content.setAnswer(c.answer == Answer::text ? std::optional<QString>(QStringLiteral("Antwort [1]."))
                                                   : std::nullopt,
                          c.answer == Answer::loading);
        EXPECT_EQ(shown(content.resultsBlock()), c.results);
        // With the block hidden its parts are not compared, so the first case may list the card,
        // documents and folders as true although nobody sees them.
        if (c.results) {
            EXPECT_EQ(shown(content.answerCard()), c.card);
            EXPECT_EQ(shown(content.hint()), c.hint);
            EXPECT_EQ(shown(content.documentsTitle()), c.documents);
            EXPECT_EQ(shown(content.foldersTitle()), c.folders);
            EXPECT_EQ(shown(content.nothingFound()), c.nothing);
        }
        EXPECT_EQ(shown(content.searchRow()->clearButton()), c.clear);
        // The inbox always follows.
        EXPECT_TRUE(shown(content.emptyInbox()));
    }
    EXPECT_EQ(content.hint()->text(), QStringLiteral("↩ fragt die KI – nur mit diesen Dokumenten als Quellen"));
}

TEST_F(PanelContentTest, TheSearchFieldReportsEveryEditAndReturnAsks) {
    QSignalSpy edits(&content, &PanelContent::queryEdited);
    QSignalSpy asks(&content, &PanelContent::askRequested);
    QLineEdit* field = content.searchRow()->field();
    QTest::keyClicks(field, QStringLiteral("abc"));
    // An assertion that stops the test, because the next lines index into the recorded signals.
    // Each typed character is one edit carrying the whole text so far: "a", "ab", "abc".
    ASSERT_EQ(edits.count(), 3);
    EXPECT_EQ(edits[0][0].toString(), QStringLiteral("a"));
    EXPECT_EQ(edits[2][0].toString(), QStringLiteral("abc"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(asks.count(), 1);
    content.searchRow()->clearButton()->click();
    // Three typed edits and the clearing make four, which also shows that Return asked without
    // reporting an edit.
    ASSERT_EQ(edits.count(), 4);
    EXPECT_EQ(edits[3][0].toString(), QString());
}

TEST_F(PanelContentTest, CtrlZUndoesOnlyWhileTheBannerIsShown) {
    QSignalSpy undos(&content, &PanelContent::undoRequested);
    // Keyboard focus is given only within an active window, so the test stops here if the platform
    // never shows or activates it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    content.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    content.setFocus();

    // No filing has been announced yet, so the key must find nothing to undo.
    QTest::keyClick(&content, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos.count(), 0);

    Filed filed;
    filed.name = "2025-03-14 Stadtwerke Rechnung.pdf";
    content.setUndoable(filed);
    EXPECT_EQ(content.undoBanner()->text(), QStringLiteral("2025-03-14 Stadtwerke Rechnung.pdf abgelegt"));
    QTest::keyClick(&content, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos.count(), 1);
    // Also from the search field while it has nothing of its own to undo.
    content.searchRow()->field()->setFocus();
    QTest::keyClick(content.searchRow()->field(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos.count(), 2);
    content.undoBanner()->undoButton()->click();
    EXPECT_EQ(undos.count(), 3);

    content.setUndoable(std::nullopt);
    content.setFocus();
    QTest::keyClick(&content, Qt::Key_Z, Qt::ControlModifier);
    // The spy is not cleared in between: the count of three from the two keys and the button click
    // must simply stay as it was.
    EXPECT_EQ(undos.count(), 3);
}

TEST_F(PanelContentTest, CardsAreKeptByItemWhileOthersComeAndGo) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    content.setItems({a, b});
    EXPECT_EQ(cardsMade, 2);
    EXPECT_FALSE(shown(content.emptyInbox()));
    // The static_cast relies on the fixture's factory making only QLineEdits. The pointer is kept
    // to compare identity after the items change.
    auto* typing = static_cast<QLineEdit*>(content.cards()->row(b.toString(QUuid::WithoutBraces)));
    ASSERT_NE(typing, nullptr);
    typing->setText(QStringLiteral("Mein Name"));
    // Position 4 lies inside the nine characters. setText() leaves the cursor at the end, so
    // rebuilding the card or setting its text again would show as a changed position.
    typing->setCursorPosition(4);

    content.setItems({c, b});  // a filed, c arrived
    // Only c needs a new card, so the count goes from 2 to 3; a rebuilt b would make it 4.
    EXPECT_EQ(cardsMade, 3);
    EXPECT_EQ(content.cards()->row(b.toString(QUuid::WithoutBraces)), typing);
    EXPECT_EQ(typing->text(), QStringLiteral("Mein Name"));
    EXPECT_EQ(typing->cursorPosition(), 4);
    EXPECT_EQ(content.cards()->keys(),
              (std::vector<QString>{c.toString(QUuid::WithoutBraces), b.toString(QUuid::WithoutBraces)}));

    content.setItems({});
    EXPECT_TRUE(shown(content.emptyInbox()));
}

TEST_F(PanelContentTest, DocumentHitsAreNumberedInOrder) {
    content.setQuery(QStringLiteral("Strom"));
    content.setDocHits({{"/a/1.pdf", "Eins", ""}, {"/a/2.pdf", "Zwei", "z"}, {"/a/3.pdf", "Drei", ""}});
    const auto& keys = content.documentRows()->keys();
    ASSERT_EQ(keys.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Rows are keyed by the file's path, and their numbers start at 1 while the keys start at
        // 0.
        auto* row = static_cast<DocRow*>(content.documentRows()->row(keys[static_cast<std::size_t>(i)]));
        EXPECT_EQ(row->index(), i + 1);
    }
    // A new order renumbers the kept rows.
    content.setDocHits({{"/a/3.pdf", "Drei", ""}, {"/a/1.pdf", "Eins", ""}});
    // This path was third in the first list and now leads, so its number must change from 3 to 1.
    EXPECT_EQ(static_cast<DocRow*>(content.documentRows()->row(QStringLiteral("/a/3.pdf")))->index(), 1);
}

TEST_F(PanelContentTest, TheMessageLineShowsOnlyWithAMessageAndWraps) {
    // Nothing has been set yet, so a fresh panel starts without the line; nullopt at the end must
    // bring that state back.
    EXPECT_FALSE(shown(content.messageLine()));
    const QString longText = QStringLiteral(
        "Rückgängig ging nicht: Die Datei wurde inzwischen verändert oder verschoben, und noch ein langer Satz.");
    content.setMessage(longText);
    EXPECT_TRUE(shown(content.messageLine()));
    EXPECT_TRUE(content.messageLine()->wordWrap());
    EXPECT_EQ(content.messageLine()->text(), longText);
    content.setMessage(std::nullopt);
    EXPECT_FALSE(shown(content.messageLine()));
}

}  // namespace
}  // namespace fildor::ui
