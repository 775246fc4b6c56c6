// The card's layout rules: which proposals become chips, when "Ablegen" may be used, the mail chip,
// the completions line and the dictation area.

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

#include "review/CardFixture.h"
#include "ui/common/ElidedLabel.h"
#include "ui/review/FlowChips.h"
#include "ui/review/MailChip.h"
#include "ui/review/NameField.h"
#include "ui/review/PrimaryButton.h"
#include "ui/review/Waveform.h"

namespace fildor::testing {
namespace {

// Proposals equal to the current name are dropped and the first three of the rest are kept in
// their order. Equality respects case but not the Unicode form: "u" followed by U+0308 counts as
// the same letter as U+00FC.
TEST(ReviewCardView, ProposalChips) {
    struct Case {
        const char* what;
        std::vector<std::string> suggestions;
        const char* name;
        std::vector<QString> chips;
    };
    // The name has to be dropped before the cut to three. From A, X, B, C, D with the name X, the
    // rest is A, B, C, D and the chips are A, B, C; cutting first would leave only A and B.
    const std::vector<Case> cases{
        {"all equal to the name", {"Rechnung", "Rechnung"}, "Rechnung", {}},
        {"case differs: shown", {"rechnung", "Rechnung"}, "Rechnung", texts({"rechnung"})},
        {"more than three: the first three",
         {"A", "B", "C", "D", "E"}, "X", texts({"A", "B", "C"})},
        {"the name is skipped, not counted", {"A", "X", "B", "C", "D"}, "X", texts({"A", "B", "C"})},
        {"decomposed umlaut equals precomposed", {"Mu\u0308nchen", "Bonn"}, "M\u00FCnchen", texts({"Bonn"})},
        {"none", {}, "X", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReviewCardView::proposalChips(c.suggestions, QString::fromUtf8(c.name)), c.chips) << c.what;
    }
}

using CardView = CardFixture;

// Confirming needs a chosen folder, a name that is not blank, and an item that is not being filed
// at the moment. A failed item can be tried again, and a running analysis does not hold the user
// up.
TEST_F(CardView, ConfirmRule) {
    struct Case {
        const char* what;
        QString name;
        bool chosen;
        ItemStatus status;
        bool enabled;
    };
    // Blank covers spaces, tabs, the no-break space U+00A0 and the em space U+2003, but not a line
    // feed: "\n" counts as a name here.
    const std::vector<Case> cases{
        {"name and folder", "Rechnung", true, ItemStatus::ready(), true},
        {"empty", "", true, ItemStatus::ready(), false},
        {"spaces and a tab", "  \t", true, ItemStatus::ready(), false},
        {"no-break space", "\u00A0\u2003", true, ItemStatus::ready(), false},
        {"a line break is not blank", "\n", true, ItemStatus::ready(), true},
        {"spaces around text", "  a  ", true, ItemStatus::ready(), true},
        {"no folder", "Rechnung", false, ItemStatus::ready(), false},
        {"filing", "Rechnung", true, ItemStatus::filing(), false},
        {"failed", "Rechnung", true, ItemStatus::failed("Kaputt."), true},
        {"still analysing", "Rechnung", true, ItemStatus::analyzing(), true},
    };
    for (const Case& c : cases) {
        ReviewCardView view;
        InboxItem item = readyItem();
        item.status = c.status;
        view.setItem(item);
        // The ready item brings a folder and a name of its own, so the values of the case are set
        // after it.
        view.setChosen(c.chosen ? item.chosenFolder : std::nullopt);
        view.setName(c.name);
        EXPECT_EQ(view.primaryButton()->isEnabled(), c.enabled) << c.what;
        // Both have to agree, because Return emits confirm even while the button is disabled and
        // so the button alone does not enforce the rule.
        EXPECT_EQ(view.confirmAllowed(), c.enabled) << c.what;
    }
}

// The view only reports the key. Whoever receives confirm cannot take the signal as proof that
// confirmAllowed() holds.
TEST_F(CardView, ReturnInTheNameFieldConfirmsEvenWhenDisabled) {
    auto* view = new ReviewCardView(window.get());
    column->addWidget(view);
    // The window must be exposed and active before setFocus() below can give the field the
    // keyboard focus.
    show();
    view->setItem(readyItem());
    view->setName(QStringLiteral("   "));
    ASSERT_FALSE(view->primaryButton()->isEnabled());
    QSignalSpy confirms(view, &ReviewCardView::confirm);
    view->nameField()->setFocus();
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    EXPECT_EQ(confirms.count(), 1);
    EXPECT_EQ(view->name(), QStringLiteral("   ")) << "Return submits, it breaks no line";
}

// A name longer than the field's three lines is shown from its beginning (date and sender); while
// the user types, the line with the cursor stays in view.
TEST_F(CardView, ALongNameShowsItsBeginning) {
    auto* view = new ReviewCardView(window.get());
    column->addWidget(view);
    // A second widget that accepts focus, so that the name field can lose it at the end of the
    // test.
    auto* other = new QLineEdit(window.get());
    column->addWidget(other);
    show();
    view->setItem(readyItem());
    const QString name = QStringLiteral("2026-12-14 Stadtwerke Musterstadt GmbH Dokument Abschlag Dezember 2026 "
                                        "Strom und Gas für die Wohnung im Lindenweg");
    view->setName(name);
    QScrollBar* scroll = view->nameField()->verticalScrollBar();
    // The scroll range is above zero only once the laid-out text is taller than the field. Without
    // this check, a name that fits would pass the next expectation for nothing.
    ASSERT_TRUE(waitFor([&] { return scroll->maximum() > 0; })) << "the name must take more than three lines";
    // Lets scrolling that is still queued take place before the position is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->value(), 0) << "the beginning of the name is scrolled away";

    view->nameField()->setFocus();
    // Ctrl+End goes to the end of the whole text, while End alone would stop at the end of the
    // current line.
    QTest::keyClick(view->nameField(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(view->nameField(), QStringLiteral(" Nachtrag"));
    QCoreApplication::processEvents();
    // cursorRect() is in viewport coordinates, so the two rectangles can be compared directly.
    EXPECT_TRUE(view->nameField()->viewport()->rect().contains(view->nameField()->cursorRect()))
        << "the cursor's line is out of view while typing";
    // Shows that the field really scrolled, and so that the reset to 0 after the focus leaves is a
    // change.
    EXPECT_GT(scroll->value(), 0);

    // Left, the field shows the beginning again.
    other->setFocus();
    ASSERT_TRUE(waitFor([&] { return other->hasFocus(); }));
    EXPECT_EQ(scroll->value(), 0);
}

// One view is given the item three times with different addresses, so the chip and its menu must
// follow each setItem() and keep nothing from the one before.
TEST_F(CardView, MailChipWithOneAndThreeAddresses) {
    ReviewCardView view;
    InboxItem item = readyItem();
    item.emails = {};
    view.setItem(item);
    // The view itself is never shown, so isVisible() would be false for every child. isHidden()
    // tells whether the chip was hidden on its own account.
    EXPECT_TRUE(view.mailChip()->isHidden());

    item.emails = {"a@example.org"};
    view.setItem(item);
    EXPECT_FALSE(view.mailChip()->isHidden());
    EXPECT_EQ(view.mailChip()->text(), QStringLiteral("Mail an a@example.org"));
    EXPECT_EQ(view.mailChip()->toolTip(), QStringLiteral("Mail mit Anhang öffnen"));
    // The menu has its entry even for a single address, although the tooltip points to the right
    // click only when there are several.
    EXPECT_EQ(view.mailChip()->menu()->actions().size(), 1);

    item.emails = {"a@example.org", "b@example.org", "c@example.org"};
    view.setItem(item);
    EXPECT_EQ(view.mailChip()->text(), QStringLiteral("Mail an a@example.org"));
    EXPECT_EQ(view.mailChip()->toolTip(), QStringLiteral("Rechtsklick: andere Empfänger"));
    auto menu = view.mailChip()->menu();
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("a@example.org"));
    EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("c@example.org"));

    QSignalSpy mailsTo(&view, &ReviewCardView::mailTo);
    // The third entry is used because its address differs from the one on the chip: the signal
    // must carry the entry's address, not the first one.
    menu->actions()[2]->trigger();
    ASSERT_EQ(mailsTo.count(), 1);
    EXPECT_EQ(mailsTo.at(0).at(0).toString(), QStringLiteral("c@example.org"));
}

TEST_F(CardView, CompletionsLine) {
    ReviewCardView view;
    // An empty list hides the line altogether, so no bare "Vorschlag:" is left standing.
    view.setCompletions({});
    EXPECT_TRUE(view.completionsLabel()->isHidden());
    view.setCompletions(texts({"Rechnung Telekom"}));
    EXPECT_FALSE(view.completionsLabel()->isHidden());
    EXPECT_EQ(view.completionsLabel()->text(), QStringLiteral("Vorschlag: Rechnung Telekom"));
    // Several completions share one prefix and are joined in the given order by a middle dot.
    view.setCompletions(texts({"A", "B", "C"}));
    EXPECT_EQ(view.completionsLabel()->text(), QStringLiteral("Vorschlag: A · B · C"));
}

// The row shows while listening or as long as there is a transcript, and the waveform moves only
// while listening. An error gets its label only when the row is absent.
TEST_F(CardView, DictationArea) {
    struct Case {
        const char* what;
        ReviewCardView::Voice voice;
        bool row;
        QString rowText;
        bool animating;
        bool errorShown;
        QString mic;
    };
    const QString error = QStringLiteral("Mikrofon nicht verfügbar.");
    // The first three values of a voice state are whether it listens, the transcript and the
    // error. In the last case listening is true and the transcript empty, so the row shows the
    // hint and the error stays hidden despite being set.
    const std::vector<Case> cases{
        {"idle", {}, false, "", false, false, "mic"},
        {"listening, nothing heard", {true, "", {}, {}}, true, ReviewCardView::kVoiceHint, true, false, "mic.fill"},
        {"listening with text", {true, "nach Steuern", {}, {}}, true, "nach Steuern", true, false, "mic.fill"},
        {"stopped with a transcript", {false, "nach Steuern", {}, {}}, true, "nach Steuern", false, false, "mic"},
        {"an error alone", {false, "", error, {}}, false, "", false, true, "mic"},
        {"an error is hidden behind the row", {true, "", error, {}}, true, ReviewCardView::kVoiceHint, true, false,
         "mic.fill"},
    };
    for (const Case& c : cases) {
        ReviewCardView view;
        view.setVoice(c.voice);
        EXPECT_EQ(!view.voiceRow()->isHidden(), c.row) << c.what;
        // The text is compared only where the row shows; what a hidden row holds is left open.
        if (c.row) {
            EXPECT_EQ(view.transcriptLabel()->text(), c.rowText) << c.what;
        }
        EXPECT_EQ(view.waveform()->animating(), c.animating) << c.what;
        EXPECT_EQ(!view.voiceErrorLabel()->isHidden(), c.errorShown) << c.what;
        // The object name is "mic.fill" only while listening. A transcript that remains after
        // stopping gives "mic" again.
        EXPECT_EQ(view.button(ReviewCardView::Action::voice)->objectName(), c.mic) << c.what;
    }
    ReviewCardView view;
    view.setVoice({true, "", {}, {}});
    // The colour is copied before the next setVoice(), since the same label then takes on the look
    // of a transcript.
    const QColor hint = view.transcriptLabel()->palette().color(QPalette::WindowText);
    view.setVoice({true, "Ablegen", {}, {}});
    const QColor spoken = view.transcriptLabel()->palette().color(QPalette::WindowText);
    EXPECT_LT(hint.alphaF(), spoken.alphaF()) << "the hint is fainter than a transcript";
}

// No item is set here, so these texts must be in place as soon as the view is built. They use the
// German key names, with Strg for Ctrl and Umschalt for Shift.
TEST_F(CardView, TooltipsNameTheLinuxKeys) {
    ReviewCardView view;
    using A = ReviewCardView::Action;
    EXPECT_EQ(view.button(A::voice)->toolTip(), QStringLiteral("Sprechen (Strg+Umschalt+Leertaste)"));
    EXPECT_EQ(view.button(A::open)->toolTip(), QStringLiteral("Öffnen (Strg+O)"));
    EXPECT_EQ(view.button(A::finder)->toolTip(), QStringLiteral("Im Dateimanager zeigen"));
    EXPECT_EQ(view.button(A::mail)->toolTip(), QStringLiteral("Per Mail (Strg+E)"));
    EXPECT_EQ(view.button(A::copy)->toolTip(), QStringLiteral("Pfad kopieren"));
    EXPECT_EQ(view.button(A::discard)->toolTip(), QStringLiteral("Aus Eingang entfernen"));
    EXPECT_EQ(view.nameField()->placeholderText(), QStringLiteral("Name"));
    EXPECT_EQ(view.primaryButton()->text(), QStringLiteral("Ablegen"));
}

}  // namespace
}  // namespace fildor::testing
