// The card bound to its item: following proposals until the user edits, keeping the text while
// reports arrive, the keys of the focused card only, the actions, and dictation with voice commands.

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

#include "review/CardFixture.h"
#include "ui/review/FolderRow.h"
#include "ui/review/NameField.h"
#include "ui/review/PrimaryButton.h"
#include "ui/review/StatusLine.h"
#include "ui/review/Thumb.h"

namespace fildor::testing {
namespace {

// Two ready cards, "Erste" above "Zweite", in one window.
struct TwoCards {
    // Copies from before the backend takes the items. `add` stores its own, so these keep their
    // starting values however the cards change theirs, and tests can compare against them.
    InboxItem first, second;
    QUuid a, b;
    ReviewCard* cardA;
    ReviewCard* cardB;
};

class Card : public CardFixture {
protected:
    // Both items are complete before `add`, which takes them by value; a change made here
    // afterwards would not reach the backend. A structured binding unpacks the result in the order
    // of the fields.
    TwoCards twoCards() {
        TwoCards two{readyItem("Erste"), readyItem("Zweite"), {}, {}, nullptr, nullptr};
        // A path of its own, so that a recorded "open" call shows which card made it.
        two.second.url = temp / "Scans" / "Scan_0002.pdf";
        two.a = backend.add(two.first);
        two.b = backend.add(two.second);
        two.cardA = card(two.a);
        two.cardB = card(two.b);
        return two;
    }
};

// The card tells two sources of a new name apart: an item change, which it follows, and the user's
// keys, after which it stops following.
TEST_F(Card, FollowsProposalsUntilTheUserEdits) {
    InboxItem item = readyItem("Scan_0001");
    item.status = ItemStatus::reading();
    const QUuid id = backend.add(item);
    ReviewCard* view = card(id);
    EXPECT_EQ(view->name(), QStringLiteral("Scan_0001"));
    EXPECT_FALSE(view->edited());

    // `change` emits `itemChanged` straight away on this thread, so the name can be checked on the
    // next line without turning the event loop.
    backend.change(id, [](InboxItem& i) { i.name = "2025-03-14 Stadtwerke Rechnung"; });
    EXPECT_EQ(view->name(), QStringLiteral("2025-03-14 Stadtwerke Rechnung"));
    EXPECT_FALSE(view->edited()) << "following the item is no edit";
    // Taking over a proposal must not go back through `setName`, or the card would answer the
    // backend's own report with a write.
    EXPECT_EQ(backend.count("name "), 0u);

    view->view()->nameField()->setFocus();
    // The expected text needs " Mai" at the end, so the cursor is put there first instead of
    // relying on where the update left it.
    QTest::keyClick(view->view()->nameField(), Qt::Key_End);
    QTest::keyClicks(view->view()->nameField(), " Mai");
    EXPECT_TRUE(view->edited());
    // `setName` announces the change as well, so the card hears of its own keystrokes while the
    // user is still typing.
    EXPECT_EQ(backend.item(id)->name, "2025-03-14 Stadtwerke Rechnung Mai") << "every change is written back";

    // From here item and card differ on purpose: the backend holds the new proposal, the field
    // still shows what was typed.
    backend.change(id, [](InboxItem& i) { i.name = "Neuer Vorschlag"; });
    EXPECT_EQ(view->name(), QStringLiteral("2025-03-14 Stadtwerke Rechnung Mai")) << "the user's text wins";
}

TEST_F(Card, TypingWhileReportsArriveKeepsTextAndCursor) {
    const QUuid id = backend.add(readyItem("Rechnung"));
    ReviewCard* view = card(id);
    NameField* field = view->view()->nameField();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, " Mai");
    // The cursor in the middle, then reports and a filing status come in between keystrokes.
    for (int i = 0; i < 4; ++i) QTest::keyClick(field, Qt::Key_Left);
    // The reports touch status, suggestions, folders and source, but not the name. The last one is
    // a failure, after which the field must still take keys.
    const std::vector<std::function<void(InboxItem&)>> reports{
        [](InboxItem& i) { i.status = ItemStatus::analyzing(); i.suggestions = {"Telekom Rechnung"}; },
        [](InboxItem& i) { i.folders.push_back(candidate("/home/anna/Dokumente/Archiv", 0.05)); },
        [](InboxItem& i) { i.status = ItemStatus::ready(); i.source = AnalyzerSource::openai; },
        [](InboxItem& i) { i.status = ItemStatus::failed("Am Ziel liegt bereits eine Datei."); },
    };
    // Each "x" is typed right after a report. A card that set its text again on a report could
    // move the cursor, and the letter would land in the wrong place.
    for (const auto& report : reports) {
        backend.change(id, report);
        QTest::keyClicks(field, "x");
    }
    EXPECT_EQ(view->name(), QStringLiteral("Rechnungxxxx Mai"));
    // "Rechnung Mai" has 12 characters and four steps left put the cursor at 8, behind "Rechnung".
    // Four letters typed there move it to 12, still in front of " Mai".
    EXPECT_EQ(field->textCursor().position(), 12);
    EXPECT_TRUE(view->edited());
    EXPECT_EQ(backend.item(id)->name, "Rechnungxxxx Mai");
}

// Three sizes around the limit of five folder keys: no folder at all, fewer than five, and more
// than five.
TEST_F(Card, FolderKeysWithZeroThreeAndSevenFolders) {
    for (const std::size_t count : {0u, 3u, 7u}) {
        InboxItem item = readyItem();
        item.folders.clear();
        for (std::size_t n = 1; n <= count; ++n) {
            item.folders.push_back(candidate("/home/anna/Ordner" + std::to_string(n), 1.0 / static_cast<double>(n)));
        }
        // Without a choice to begin with, a chosen folder at the end can only come from the keys.
        item.chosenFolder.reset();
        const QUuid id = backend.add(item);
        ReviewCard* view = card(id);
        view->focusName();
        // Focus may arrive only after some events have run. ASSERT ends the test here, since the
        // keys below are meant for a focused field.
        ASSERT_TRUE(waitFor([&] { return view->view()->nameField()->hasFocus(); }));
        EXPECT_EQ(view->view()->folderRows().size(), count);
        EXPECT_EQ(view->view()->folderKeyCount(), static_cast<int>(std::min<std::size_t>(count, 5)));
        backend.calls.clear();
        // All seven keys are pressed for each size. Those without a folder, and 6 and 7 in any
        // case, must record nothing. The digit key codes follow one another, so `Key_0 + n` is the
        // key for n.
        for (int n = 1; n <= 7; ++n) {
            QTest::keyClick(view->view()->nameField(), static_cast<Qt::Key>(Qt::Key_0 + n), Qt::ControlModifier);
        }
        std::vector<std::string> expected;
        for (std::size_t n = 1; n <= std::min<std::size_t>(count, 5); ++n) {
            expected.push_back("folder /home/anna/Ordner" + std::to_string(n));
        }
        EXPECT_EQ(backend.calls, expected) << count << " folders";
        if (count > 0) {
            // The last key that works decides: `Ordner3` with three folders, `Ordner5` with seven.
            // The fake finds the folder in the item's list and leaves the list as it is, so row n
            // - 1 still belongs to `Ordner` n.
            EXPECT_EQ(backend.item(id)->chosenFolder, std::filesystem::path("/home/anna/Ordner" + std::to_string(std::min<std::size_t>(count, 5))));
            EXPECT_TRUE(view->view()->folderRows()[std::min<std::size_t>(count, 5) - 1]->selected());
        }
        if (count == 7) {
            EXPECT_EQ(view->view()->folderRows()[6]->keyText(), QStringLiteral("Strg+7"));
        }
        // The card goes before the next round adds its own; its item stays in the backend under an
        // id no later card uses.
        delete view;
    }
}

TEST_F(Card, KeysActOnTheFocusedCardOnly) {
    auto [first, second, a, b, cardA, cardB] = twoCards();
    cardB->focusName();
    ASSERT_TRUE(waitFor([&] { return cardB->view()->nameField()->hasFocus(); }));

    // The order matters: Ctrl+2 changes the chosen folder, and Return at the end files into it.
    // The fake's `file` only records the call, so the item and its card stay.
    QTest::keyClick(cardB->view()->nameField(), Qt::Key_2, Qt::ControlModifier);
    QTest::keyClick(cardB->view()->nameField(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(cardB->view()->nameField(), Qt::Key_E, Qt::ControlModifier);
    QTest::keyClick(cardB->view()->nameField(), Qt::Key_Return);
    const std::string folder2 = "/home/anna/Dokumente/Finanzen/Rechnungen";
    // Comparing the whole list also proves that card A added no call of its own, before, between
    // or after these.
    EXPECT_EQ(backend.calls, (std::vector<std::string>{
                                 "folder " + folder2,
                                 "open " + second.url.string(),
                                 "mail abrechnung@stadtwerke.example | Zweite",
                                 "file Zweite -> " + folder2,
                             }));
    EXPECT_EQ(backend.item(a)->chosenFolder, first.chosenFolder) << "card A did not react";

    // Return with the focus on a folder row of card A files card A.
    backend.calls.clear();
    // Return on a row files into the folder already chosen. It does not pick the row, so no
    // "folder" call comes first.
    cardA->view()->folderRows()[0]->setFocus();
    QTest::keyClick(cardA->view()->folderRows()[0], Qt::Key_Return);
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"file Erste -> " + first.chosenFolder->string()}));
}

// As a person picks a card in the panel: a click on its picture or a folder row, then the keys.
// The keys go to the clicked card, not to the one that held the focus before.
TEST_F(Card, AClickAnywhereOnACardGivesItTheKeys) {
    auto [first, second, a, b, cardA, cardB] = twoCards();
    // Card A holds the focus first, so the click on card B has something to take away.
    cardA->focusName();
    ASSERT_TRUE(waitFor([&] { return cardA->view()->nameField()->hasFocus(); }));
    const std::string folder2 = "/home/anna/Dokumente/Finanzen/Rechnungen";
    const std::string folder3 = "/home/anna/Dokumente/Steuern/2025";

    QTest::mouseClick(cardB->view()->thumb(), Qt::LeftButton);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(cardB->isAncestorOf(QApplication::focusWidget())) << "the focus stayed elsewhere";
    // The keys are sent to whatever widget holds the focus, not to card B by name. Had the click
    // left the focus on card A, the calls would carry "Erste".
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"folder " + folder2, "file Zweite -> " + folder2}));

    // A folder row of card A, clicked, takes the keys back to card A.
    backend.calls.clear();
    // The click does two things: it picks the third folder, which records the "folder" call, and
    // it moves the focus, so that Return files "Erste".
    QTest::mouseClick(cardA->view()->folderRows()[2], Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"folder " + folder3, "file Erste -> " + folder3}));
}

// A card whose move failed, confirmed before the analysis was done: the analysis still arrives,
// the error stays in view beside it, and Return in the name field files it again.
TEST_F(Card, AFailedCardShowsItsErrorWithTheAnalysisAndReturnFilesItAgain) {
    InboxItem item = InboxItem::forFile(temp / "Scans" / "Scan_0001.pdf");
    item.status = ItemStatus::failed("Den Zielordner gibt es nicht mehr.");
    item.folders = {candidate("/home/anna/Dokumente/Alt", 1.0)};
    item.chosenFolder = item.folders.front().url;
    const QUuid id = backend.add(item);
    ReviewCard* view = card(id);
    const InboxItem ready = readyItem("2025-03-14 Stadtwerke Rechnung");
    // The edit leaves `status` and `chosenFolder` alone, as an analysis arriving after the failed
    // move would. The error text and the target folder checked below depend on that.
    backend.change(id, [&](InboxItem& i) {
        i.thumbnail = letterThumbnail();
        i.suggestions = ready.suggestions;
        i.name = ready.name;
        i.folders = ready.folders;
        i.source = ready.source;
    });
    // The new rows and picture change the size the card needs; the window is fitted and pending
    // events run before the picture is taken.
    window->adjustSize();
    QApplication::processEvents();

    EXPECT_EQ(view->view()->statusLine()->text(), QStringLiteral("Den Zielordner gibt es nicht mehr."));
    EXPECT_TRUE(view->view()->findChild<Thumb*>()->hasImage());
    EXPECT_EQ(view->view()->folderRows().size(), ready.folders.size());
    EXPECT_EQ(view->name(), QString::fromStdString(ready.name));
    const QImage shot = window->grab().toImage();
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    EXPECT_TRUE(shot.save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/review-card-failed.png")));

    view->focusName();
    ASSERT_TRUE(waitFor([&] { return view->view()->nameField()->hasFocus(); }));
    QTest::keyClick(view->view()->nameField(), Qt::Key_Return);
    // The target is still the folder confirmed before the analysis, although the folder list was
    // replaced. This is the only call so far, so taking over the analysed name wrote nothing back.
    EXPECT_EQ(backend.calls, std::vector<std::string>{"file " + ready.name + " -> /home/anna/Dokumente/Alt"});
}

TEST_F(Card, ActionsAndAVanishedItem) {
    InboxItem item = readyItem("Rechnung");
    const QUuid id = backend.add(item);
    ReviewCard* view = card(id);
    using A = ReviewCardView::Action;
    view->view()->button(A::finder)->click();
    view->view()->button(A::copy)->click();
    // Copying puts the file's path on the clipboard as text and makes no backend call, which is
    // why the list below has no entry for it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(item.url.string()));
    view->view()->primaryButton()->click();
    // Discard comes last because the fake then removes the item and emits `itemRemoved`. The card
    // object lives on, but hides its view.
    view->view()->button(A::discard)->click();
    EXPECT_EQ(backend.calls, (std::vector<std::string>{"reveal " + item.url.string(),
                                                        "file Rechnung -> " + item.chosenFolder->string(),
                                                        "discard"}));
    EXPECT_TRUE(view->view()->isHidden()) << "a card whose item is gone draws nothing";

    // The backend knows no item with this id and returns null for it. The card must stand that
    // from its construction on, and a voice command to it must add nothing to the three calls
    // above.
    ReviewCard* stranger = card(QUuid::createUuid());
    EXPECT_TRUE(stranger->view()->isHidden());
    stranger->handleVoice(QStringLiteral("Ablegen"));
    EXPECT_EQ(backend.calls.size(), 3u);
}

struct VoiceCase {
    const char* spoken;
    // False clears the item's chosen folder before the command, so that "Ablegen" has no target
    // and must make no call.
    bool chosen;
    std::vector<std::string> calls;
    const char* name;  // the card's name afterwards
};

TEST_F(Card, VoiceCommands) {
    const std::string chosen = "/home/anna/Dokumente/Wohnung/Strom";
    const std::string url = (temp / "Scans" / "Scan_0001.pdf").string();
    // A command that finds nothing falls back. "nach Nirgendwo" asks for a folder, gets no answer,
    // and the whole sentence becomes the name. "schick an Unbekannt" gets the item's first address
    // from the fake. The closing full stop is cut from the recipient, but its article stays: "die
    // Buchhaltung". Text without a command word is a name as it stands.
    const std::vector<VoiceCase> cases{
        {"nenne es Mietvertrag Wohnung Schwabing", true, {"name Mietvertrag Wohnung Schwabing"},
         "Mietvertrag Wohnung Schwabing"},
        {"Rechnung Telekom September", true, {"name Rechnung Telekom September"}, "Rechnung Telekom September"},
        {"nach Steuern 2025", true, {"bestFolder Steuern 2025", "folder /home/anna/Dokumente/Steuern/2025"}, "Rechnung"},
        {"ablegen in Urlaub", true, {"bestFolder Urlaub", "name ablegen in Urlaub"}, "ablegen in Urlaub"},
        {"nach Nirgendwo", true, {"bestFolder Nirgendwo", "name nach Nirgendwo"}, "nach Nirgendwo"},
        {"Schick es an die Buchhaltung.", true,
         {"recipient die Buchhaltung", "mail buchhaltung@firma.example | Rechnung"}, "Rechnung"},
        {"schick an Unbekannt", true, {"recipient Unbekannt", "mail abrechnung@stadtwerke.example | Rechnung"},
         "Rechnung"},
        {"sende an anna @ example.org", true, {"recipient anna @ example.org", "mail anna@example.org | Rechnung"},
         "Rechnung"},
        {"per mail senden", true, {"mail abrechnung@stadtwerke.example | Rechnung"}, "Rechnung"},
        {"Öffnen", true, {"open " + url}, "Rechnung"},
        {"Ablegen", true, {"file Rechnung -> " + chosen}, "Rechnung"},
        {"Ablegen", false, {}, "Rechnung"},
    };
    // The fake looks up the exact text, so these keys must equal what the card cuts out of the
    // sentence, the article included.
    backend.folders["Steuern 2025"] = "/home/anna/Dokumente/Steuern/2025";
    backend.recipients["die Buchhaltung"] = "buchhaltung@firma.example";
    for (const VoiceCase& c : cases) {
        InboxItem item = readyItem("Rechnung");
        if (!c.chosen) item.chosenFolder.reset();
        const QUuid id = backend.add(item);
        ReviewCard* view = card(id);
        backend.calls.clear();
        view->handleVoice(QString::fromUtf8(c.spoken));
        // Look-ups answer in a later turn of the event loop, so "bestFolder" is recorded at once
        // and "folder" only afterwards. The result is not checked here: if calls are lacking, the
        // comparison below fails and names the sentence.
        waitFor([&] { return backend.calls.size() >= c.calls.size(); }, std::chrono::seconds(2));
        // One more turn brings out a surplus call. The case that expects none needs it, as its
        // wait ends at once.
        QApplication::processEvents();
        EXPECT_EQ(backend.calls, c.calls) << c.spoken;
        EXPECT_EQ(view->name(), QString::fromUtf8(c.name)) << c.spoken;
        // The card goes before its item, so the removal is not reported to it.
        delete view;
        backend.remove(id);
    }
}

// Both cards share one `speech` object, so each has to know whether the running dictation is its
// own.
TEST_F(Card, AnotherCardsMicrophoneStopsTheDictationAndTheTextReachesTheStarter) {
    InboxItem first = readyItem("Erste");
    InboxItem second = readyItem("Zweite");
    const QUuid a = backend.add(first);
    const QUuid b = backend.add(second);
    ReviewCard* cardA = card(a);
    ReviewCard* cardB = card(b);
    using A = ReviewCardView::Action;

    cardA->view()->button(A::voice)->click();
    // The recogniser grants permission from another thread, so the start may need turns of the
    // event loop to get through.
    ASSERT_TRUE(waitFor([&] { return speech->listening(); }));
    EXPECT_EQ(cardA->view()->button(A::voice)->objectName(), QStringLiteral("mic.fill"));
    EXPECT_EQ(cardB->view()->button(A::voice)->objectName(), QStringLiteral("mic"));
    // The report comes from a thread of its own; the labels can be checked only once `speech` has
    // taken it over.
    recognizer->tasks.back()->partial("nenne es Strom");
    ASSERT_TRUE(waitFor([&] { return speech->transcript() == QStringLiteral("nenne es Strom"); }));
    EXPECT_FALSE(cardA->view()->voiceRow()->isHidden());
    EXPECT_EQ(cardA->view()->transcriptLabel()->text(), QStringLiteral("nenne es Strom"));
    EXPECT_TRUE(cardB->view()->voiceRow()->isHidden()) << "only the starter shows the transcript";

    cardB->view()->button(A::voice)->click();
    EXPECT_EQ(recognizer->tasks.back()->audioEnds, 1) << "B's button stopped A's dictation";
    // The end of the audio is not yet the end of the dictation: the final report closes it. Its
    // text replaces the partial one, and without "nenne es" the name is "Strom Mai".
    recognizer->tasks.back()->final("nenne es Strom Mai");
    ASSERT_TRUE(waitFor([&] { return !speech->listening(); }));
    EXPECT_EQ(cardA->name(), QStringLiteral("Strom Mai"));
    // A dictated name counts as the user's edit, just as a typed one does.
    EXPECT_TRUE(cardA->edited());
    EXPECT_EQ(cardB->name(), QStringLiteral("Zweite"));
    EXPECT_EQ(recognizer->tasks.size(), 1u) << "B started nothing";
}

TEST_F(Card, AFailedStartIsShownOnTheCardThatAsked) {
    // With this the fake microphone's `start` returns false, so the dictation fails when it tries
    // to open the audio.
    microphone.available = false;
    const QUuid a = backend.add(readyItem("Erste"));
    const QUuid b = backend.add(readyItem("Zweite"));
    ReviewCard* cardA = card(a);
    ReviewCard* cardB = card(b);
    cardA->focusName();
    ASSERT_TRUE(waitFor([&] { return cardA->view()->nameField()->hasFocus(); }));
    // Ctrl+Shift+Space in the name field asks for dictation as the microphone button does, which
    // makes card A the one that asked.
    QTest::keyClick(cardA->view()->nameField(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return speech->error().has_value(); }));
    EXPECT_FALSE(cardA->view()->voiceErrorLabel()->isHidden());
    EXPECT_EQ(cardA->view()->voiceErrorLabel()->text(), QStringLiteral("Mikrofon nicht verfügbar."));
    // The error sits in the shared `speech` object, where card B could read it too; it must still
    // show only on the card that asked.
    EXPECT_TRUE(cardB->view()->voiceErrorLabel()->isHidden());
}

}  // namespace
}  // namespace fildor::testing
