// A stack of scans in the inbox: real review cards, built only near the view, placeholders of the
// cards' height elsewhere, and a card the person worked in kept with its text, cursor and focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "review/ReviewFakes.h"
#include "support/RecordingDesktopActions.h"
#include "support/RecordingMailComposer.h"
#include "support/TemporaryFolder.h"
#include "ui/panel/InboxCards.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelWindow.h"
#include "ui/review/NameField.h"
#include "ui/review/ReviewCard.h"
#include "ui/review/ReviewCardView.h"
#include "panel/SampleCards.h"

namespace fildor::ui {
namespace {

using namespace fildor::testing;

constexpr int kItems = 1000;
// Cards in the view and one view above and below it, with room for a card cut at either end.
constexpr int kMostBuilt = 12;

// The members build on each other from top to bottom: the card factory in content uses the
// backend, the speech controller and the counter. Destruction runs the other way, so the panel
// goes before what it uses. A new member that the cards need belongs above content.
class InboxCardsTest : public ::testing::Test {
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
    // Counts the cards ever made, not those alive, so a test can tell how many were built on the
    // way.
    int cardsMade = 0;
    PanelContent content{desktop, mail, [this](const QUuid& id) -> QWidget* {
                             ++cardsMade;
                             return new ReviewCard(backend, speech, id);
                         }};
    std::vector<QUuid> ids;

    void SetUp() override {
        // The items share one status and the same three folders, the first of them chosen, and
        // differ only in file and name.
        for (int n = 0; n < kItems; ++n) {
            InboxItem item = InboxItem::forFile(temp / "Scans" / ("Scan_" + std::to_string(n) + ".pdf"));
            item.status = ItemStatus::ready();
            item.name = "Rechnung " + std::to_string(n);
            for (const char* folder : {"/Ablage/Strom", "/Ablage/Rechnungen", "/Ablage/Steuern"})
                item.folders.push_back(FolderCandidate{folder, 0.5, {folder}});
            item.chosenFolder = item.folders.front().url;
            ids.push_back(backend.add(std::move(item)));
        }
        content.resize(PanelContent::kWidth, PanelContent::kMaxHeight);
        content.show();
        // hasFocus is true only in an active window, so the focus tests depend on these waits. A
        // failed assertion here keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
        content.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    }

    InboxCards& cards() { return *content.cards(); }
    static QString key(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }
    QScrollBar& bar() { return *content.scrollArea()->verticalScrollBar(); }
    // Returns only after pending events ran, so that the checks that follow see the cards built
    // and released for the new position.
    void scrollTo(int value) {
        bar().setValue(value);
        settle();
    }
    // A few turns of the event loop, and the cards let go really gone.
    static void settle() {
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
        // processEvents leaves deleteLater requests made outside a running event loop pending;
        // without this line, cards already let go would still exist and guards on them would not
        // be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Null while the item has only a placeholder. Asking does not build the card, so tests can
    // check its absence with this too.
    ReviewCard* built(const QUuid& id) { return qobject_cast<ReviewCard*>(cards().builtCard(key(id))); }
};

TEST_F(InboxCardsTest, AThousandItemsBuildOnlyTheCardsNearTheViewAndPlaceholdersKeepTheirHeight) {
    content.setItems(ids);
    settle();
    EXPECT_EQ(cards().keys().size(), static_cast<std::size_t>(kItems));
    EXPECT_GE(cards().builtCount(), 2);
    EXPECT_LE(cards().builtCount(), kMostBuilt);
    ASSERT_NE(built(ids.front()), nullptr);
    EXPECT_EQ(built(ids.back()), nullptr);

    // An item far down has a placeholder of the height its card takes once built.
    const QUuid far = ids[kItems / 2];
    // Taken before the scroll, while only the placeholder exists. The rectangle is relative to the
    // stack, so the scroll value below adds the stack's own y.
    const QRect placeholder = cards().slotRect(key(far));
    ASSERT_FALSE(placeholder.isEmpty());
    scrollTo(cards().y() + placeholder.top());
    ReviewCard* middle = built(far);
    ASSERT_NE(middle, nullptr) << "the card in view was not built";
    // Size and position both have to match: a card built above with another height than its
    // placeholder would shift the top.
    EXPECT_EQ(middle->geometry(), placeholder);
    EXPECT_EQ(cards().slotRect(key(far)), placeholder) << "the items above it moved";
    EXPECT_EQ(built(ids.front()), nullptr) << "the first card stayed although far out of view";
    EXPECT_LE(cards().builtCount(), kMostBuilt);

    // Down to the end and back: still bounded, and the panel lets go of what it built on the way.
    scrollTo(bar().maximum());
    ASSERT_NE(built(ids.back()), nullptr);
    scrollTo(0);
    EXPECT_NE(built(ids.front()), nullptr);
    EXPECT_LE(cards().builtCount(), kMostBuilt);
    // Four stops (top, middle, end, top) may make at most 35 cards together, so the long jumps
    // cannot have built all the items they passed.
    EXPECT_LT(cardsMade, 3 * kMostBuilt);
}

TEST_F(InboxCardsTest, ACardAboveTheViewThatGrowsDoesNotMoveWhatThePersonSees) {
    content.setItems(ids);
    settle();
    const QUuid seen = ids[kItems / 2];
    // Forty pixels into the card: its upper neighbour then lies above the view but is still near
    // enough to be built.
    scrollTo(cards().y() + cards().slotRect(key(seen)).top() + 40);
    ReviewCard* above = built(ids[kItems / 2 - 1]);
    ASSERT_NE(above, nullptr) << "the card above the view was not built ahead";
    QWidget* viewport = content.scrollArea()->viewport();
    // Measured in the viewport, not in the stack: within the stack this card moves down when the
    // one above grows, and the scroll position has to make up for it.
    const QPoint before = built(seen)->mapTo(viewport, QPoint(0, 0));
    const int heightBefore = cards().slotRect(key(ids[kItems / 2 - 1])).height();

    backend.change(ids[kItems / 2 - 1], [](InboxItem& item) {
        for (const char* folder : {"/Ablage/Versicherungen", "/Ablage/Auto"})
            item.folders.push_back(FolderCandidate{folder, 0.2, {folder}});
    });
    settle();
    EXPECT_GT(cards().slotRect(key(ids[kItems / 2 - 1])).height(), heightBefore);
    ASSERT_NE(built(seen), nullptr) << "the card in view went";
    EXPECT_EQ(built(seen)->mapTo(viewport, QPoint(0, 0)), before);
}

TEST_F(InboxCardsTest, ACardWorkedInKeepsItsTextCursorAndFocusWhenScrolledAwayAndBack) {
    content.setItems(ids);
    settle();
    ReviewCard* typed = built(ids.front());
    ASSERT_NE(typed, nullptr);
    NameField* field = typed->view()->nameField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Mein Name"));
    QTextCursor cursor = field->textCursor();
    // Position 4 is right after "Mein", neither the start nor the end (9), so a card built anew
    // with the same text would hardly match by chance.
    cursor.setPosition(4);
    field->setTextCursor(cursor);
    ReviewCard* untouched = built(ids[1]);
    ASSERT_NE(untouched, nullptr);
    // The guard turns null when the card is deleted; the plain pointer could not show that.
    const QPointer<ReviewCard> untouchedGuard(untouched);

    scrollTo(bar().maximum());
    EXPECT_EQ(built(ids.front()), typed) << "the card typed in was let go";
    EXPECT_TRUE(untouchedGuard.isNull()) << "a card nobody touched stayed far out of view";
    scrollTo(0);

    ASSERT_EQ(built(ids.front()), typed);
    EXPECT_EQ(field->text(), QStringLiteral("Mein Name"));
    EXPECT_EQ(field->textCursor().position(), 4);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_TRUE(typed->edited());
    // The card built anew for the untouched item shows that item.
    ASSERT_NE(built(ids[1]), nullptr);
    EXPECT_EQ(built(ids[1])->name(), QStringLiteral("Rechnung 1"));
}

TEST_F(InboxCardsTest, ACardRenamedByVoiceWithoutTheFocusIsKeptToo) {
    content.setItems(ids);
    settle();
    ReviewCard* spoken = built(ids[1]);
    ASSERT_NE(spoken, nullptr);
    // With the focus elsewhere, only the edit can be what keeps the card. isAncestorOf also
    // returns false when no widget has the focus.
    ASSERT_FALSE(spoken->isAncestorOf(QApplication::focusWidget()));
    spoken->handleVoice(QStringLiteral("nenne es Steuerbescheid"));
    ASSERT_TRUE(spoken->edited());

    const QPointer<ReviewCard> kept(spoken);
    scrollTo(bar().maximum());
    scrollTo(0);
    // A null guard has to end the test here, since the name is read through it below.
    ASSERT_FALSE(kept.isNull()) << "the renamed card was let go";
    EXPECT_EQ(built(ids[1]), kept.data());
    EXPECT_EQ(kept->name(), QStringLiteral("Steuerbescheid"));
}

TEST_F(InboxCardsTest, FocusPassesOnToACardNotBuiltYet) {
    // The twenty items after the first are being filed: filing the first moves the focus to the
    // next one waiting, far out of view, which is built for it.
    constexpr std::size_t kNext = 21;
    // Items 1 to 20 are filing before the panel gets the list, so 21 is the first one still
    // waiting after item 0.
    for (std::size_t n = 1; n < kNext; ++n)
        backend.change(ids[n], [](InboxItem& item) { item.status = ItemStatus::filing(); });
    content.setItems(ids);
    settle();
    ASSERT_EQ(built(ids[kNext]), nullptr);
    built(ids.front())->focusName();
    backend.change(ids.front(), [](InboxItem& item) { item.status = ItemStatus::filing(); });
    content.passFocusOn(ids.front());
    // Looked up without settling first: passFocusOn has to build the card before it returns.
    ReviewCard* next = built(ids[kNext]);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isAncestorOf(QApplication::focusWidget()));
    settle();
    // One more than usual, which leaves room for the card that holds the focus outside the view.
    EXPECT_LE(cards().builtCount(), kMostBuilt + 1) << "cards asked on the way were kept";
}

// Stands apart from the fixture, with sample cards in a real panel window. The window is declared
// last and so is destroyed first, while the samples, mail and desktop still exist.
TEST(InboxCardsScreenshot, PanelWithAThousandItems) {
    RecordingDesktopActions desktop;
    RecordingMailComposer mail;
    SampleCards samples;
    samples.addLetters(kItems - 3);
    auto* content = new PanelContent(desktop, mail, samples.factory());
    PanelWindow window(content, PanelWindow::Style::besideTray, [content] { return content->preferredHeight(); });
    content->setItems(samples.ids());
    content->setStatus(StatusColour::green);
    content->setMode(AIMode::local);
    window.showAt(QRect(1000, 0, 24, 24));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScrollBar* bar = content->scrollArea()->verticalScrollBar();
    // Halfway down the stack, where the cards are built as the view arrives.
    bar->setValue(bar->maximum() / 2);
    // Lets the event loop build and paint the cards for the new position before the picture is
    // taken.
    QTest::qWait(50);
    EXPECT_EQ(window.height(), PanelContent::kMaxHeight);
    EXPECT_LE(content->cards()->builtCount(), kMostBuilt);
    // Saving a pixmap does not create missing folders.
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    const QString file = QStringLiteral(FILDOR_SCREENSHOT_DIR "/panel-1000-items.png");
    EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
}

}  // namespace
}  // namespace fildor::ui
