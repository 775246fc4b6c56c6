/*
 * Checks the panel's rows and cards one at a time, without a PanelContent around them, together
 * with the functions that work out path parts, breadcrumb halves, clamped lines and the status
 * colour. The functions and the answer card are run through tables of inputs and expected results.
 * The tests of opening, revealing and mailing give a row recording services, click it or trigger
 * its actions, and compare what was recorded with the path the row was built from. In each of them
 * the recorders are declared before the row, so they outlive it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "support/RecordingDesktopActions.h"
#include "support/RecordingMailComposer.h"
#include "ui/common/Breadcrumb.h"
#include "ui/common/UiStyle.h"
#include "ui/panel/AnswerCard.h"
#include "ui/panel/ClampedText.h"
#include "ui/panel/DocRow.h"
#include "ui/panel/EmptyInbox.h"
#include "ui/panel/FolderHitRow.h"
#include "ui/panel/PanelLook.h"
#include "ui/panel/RecentRow.h"
#include "ui/panel/SectionTitle.h"
#include "ui/panel/StatusDot.h"

namespace fildor::ui {
namespace {

using testing::RecordingDesktopActions;
using testing::RecordingMailComposer;

// Returns the first action whose text equals the given one exactly, or nullptr if there is none. A
// mnemonic ampersand or three dots in place of an ellipsis would already prevent a match.
QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

TEST(PanelRows, SectionTitlesAreInCapitals) {
    // The capitals are in the text itself, not just in the font, so text() no longer returns the
    // string that was passed in.
    EXPECT_EQ(SectionTitle(QStringLiteral("Zuletzt abgelegt")).text(), QStringLiteral("ZULETZT ABGELEGT"));
    EXPECT_EQ(SectionTitle(QStringLiteral("Eingang")).text(), QStringLiteral("EINGANG"));
}

TEST(PanelRows, FolderHitsShowTheLastThreeComponentsWithTheRootCounted) {
    struct Case {
        const char* path;
        std::vector<std::string> parts;
    };
    // The root is a component of its own. The first path has five, "/", "Volumes", "Daten",
    // "Steuern" and "2025", of which the last three remain. The second has exactly three, root
    // included, and its trailing slash must not add an empty one.
    const Case cases[] = {
        {"/Volumes/Daten/Steuern/2025", {"Daten", "Steuern", "2025"}},
        {"/Daten/Steuern/", {"/", "Daten", "Steuern"}},
        {"/Steuern", {"/", "Steuern"}},
        {"/", {"/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderHitRow::parts(c.path), c.parts);
    }
}

TEST(PanelRows, BreadcrumbPutsTheLastTwoPartsInTheTailAndGivesWayAtItsStart) {
    struct Case {
        std::vector<std::string> parts;
        QString head;
        QString tail;
    };
    const QString sep = Breadcrumb::kSeparator;
    // The separator between the halves belongs to the head, so head and tail put together give the
    // whole path. With five parts, A, B and C go into the head, which ends in a separator, and D
    // and E form the tail; a single part is all tail.
    const Case cases[] = {
        {{"Docs", "Steuern", "2025"}, "Docs" + sep, "Steuern" + sep + "2025"},
        {{"Steuern", "2025"}, "", "Steuern" + sep + "2025"},
        {{"Steuern"}, "", "Steuern"},
        {{"A", "B", "C", "D", "E"}, "A" + sep + "B" + sep + "C" + sep, "D" + sep + "E"},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Breadcrumb::head(c.parts), c.head);
        EXPECT_EQ(Breadcrumb::tail(c.parts), c.tail);
    }

    // A folder row at the panel's width with a long path: the head goes first, the end stays.
    RecordingDesktopActions desktop;
    FolderHitRow row("/home/anna/Dokumente mit einem sehr langen Ordnernamen für Verträge/Versicherungen der Familie/"
                     "Hausrat und Haftpflicht 2025",
                     desktop);
    // 380 pixels are too few for this path, which forces the breadcrumb to shorten; the height is
    // the row's own hint.
    row.resize(380, row.sizeHint().height());
    row.show();
    // Lets pending layout and paint events run, so that the shown texts belong to the new width.
    QTest::qWait(20);
    const Breadcrumb* crumb = row.breadcrumb();
    // How much fits depends on the font, so the checks accept several outcomes: the head is gone
    // or starts with an ellipsis, and the tail keeps its end or is itself cut at the start. An
    // uncut head is a failure.
    EXPECT_TRUE(crumb->shownHead().isEmpty() || crumb->shownHead().startsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(crumb->shownTail().endsWith(QStringLiteral("Hausrat und Haftpflicht 2025")) ||
                crumb->shownTail().startsWith(QStringLiteral("\u2026")));
    EXPECT_LE(crumb->width(), 380);

    // A click anywhere on the row opens the folder.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 4, row.height() / 2));
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0], row.folder());
}

TEST(PanelRows, DocumentRowsOpenRevealAndMailThroughTheirMenu) {
    RecordingDesktopActions desktop;
    RecordingMailComposer mail;
    const DocHit hit{"/home/anna/Ablage/2025-03-14 Stadtwerke Rechnung.pdf", "2025-03-14 Stadtwerke Rechnung",
                     "Gesamtbetrag 84,42 EUR"};
    DocRow row(1, hit, desktop, mail);
    row.resize(380, 60);
    row.show();

    QMenu* menu = row.contextMenu();
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Öffnen", "Im Dateimanager zeigen", "Per Mail senden"}));

    // trigger() runs an action without opening the menu, so no popup has to be shown or closed.
    menuAction(menu, QStringLiteral("Öffnen"))->trigger();
    menuAction(menu, QStringLiteral("Im Dateimanager zeigen"))->trigger();
    menuAction(menu, QStringLiteral("Per Mail senden"))->trigger();
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 20, 5));  // the gap counts too

    // Two entries are expected, one from the menu action and one from the click on the row; both
    // must give the same path.
    EXPECT_EQ(desktop.opened, (std::vector<std::filesystem::path>{hit.url(), hit.url()}));
    EXPECT_EQ(desktop.revealed, (std::vector<std::filesystem::path>{hit.url()}));
    ASSERT_EQ(mail.messages.size(), 1u);
    // The message starts without a recipient, with the title as its subject and the file as its
    // only attachment.
    EXPECT_EQ(mail.messages[0].to, std::nullopt);
    EXPECT_EQ(mail.messages[0].subject, hit.title);
    EXPECT_EQ(mail.messages[0].attachments, (std::vector<std::filesystem::path>{hit.url()}));
}

TEST(PanelRows, ASnippetShowsAtMostTwoLinesAndNoneWhenEmpty) {
    RecordingDesktopActions desktop;
    RecordingMailComposer mail;
    DocRow row(1, {"/a/b.pdf", "b", ""}, desktop, mail);
    // isHidden() is used because the row is never shown: isVisible() would be false for the
    // snippet either way, while isHidden() tells whether it was hidden on purpose.
    EXPECT_TRUE(row.snippet()->isHidden());
    QString many;
    // Forty repeats make 950 characters, far more than two lines of 300 pixels can hold.
    for (int i = 0; i < 40; ++i) many += QStringLiteral("Zeile %1 mit etwas Text ").arg(i);
    row.setHit(3, {"/a/b.pdf", "b", many.toStdString()});
    EXPECT_EQ(row.index(), 3);
    EXPECT_FALSE(row.snippet()->isHidden());
    // clamp() is called directly with its own width and line limit, so the result does not depend
    // on the layout of a row that was never shown. Text left over must be marked by an ellipsis on
    // the last line.
    const QStringList lines = ClampedText::clamp(many, row.snippet()->font(), 300, 2);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\u2026")));
}

TEST(PanelRows, RecentRowsShowTheFolderNameAndOpenOrRevealTheFile) {
    RecordingDesktopActions desktop;
    Filed filed;
    filed.name = "2025-03-14 Stadtwerke Rechnung.pdf";
    filed.folder = "/home/anna/Ablage/Wohnung/Strom";
    filed.url = filed.folder / filed.name;
    RecentRow row(filed, desktop);
    EXPECT_EQ(row.nameText(), QString::fromStdString(filed.name));
    // Only the last component of the folder is shown, "Strom" here, while the buttons work with
    // the full path of the file.
    EXPECT_EQ(row.folderText(), QStringLiteral("Strom"));
    row.openButton()->click();
    row.revealButton()->click();
    EXPECT_EQ(desktop.opened, (std::vector<std::filesystem::path>{filed.url}));
    EXPECT_EQ(desktop.revealed, (std::vector<std::filesystem::path>{filed.url}));
}

TEST(PanelRows, TheAnswerCardShowsTheAnswerOnceThereIsOne) {
    struct Case {
        std::optional<QString> text;
        bool loading;
        QString shown;
        bool selectable;
    };
    // A text wins over the loading flag, as the second case shows. The placeholder appears only
    // when there is no text and loading is true, and only then can the content not be selected.
    const Case cases[] = {
        {std::nullopt, true, QStringLiteral("Liest die Treffer …"), false},
        {QStringLiteral("Die Rechnung kam am 14. März [1]."), true, QStringLiteral("Die Rechnung kam am 14. März [1]."), true},
        {QStringLiteral("Fertig."), false, QStringLiteral("Fertig."), true},
        {std::nullopt, false, QString(), true},
    };
    // One card serves all cases, so the step from the first to the second also checks that
    // selecting is switched back on after the placeholder.
    AnswerCard card;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        card.setAnswer(c.text, c.loading);
        EXPECT_EQ(card.shownText(), c.shown);
        EXPECT_EQ(card.content()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse), c.selectable);
    }
}

TEST(PanelRows, TheEmptyInboxHighlightsItsBorderWhileFilesHoverAndAsksForFiles) {
    EmptyInbox empty;
    // The expected colours are computed from the application's palette, so the test holds for
    // whichever palette is in use.
    EXPECT_EQ(empty.borderColour(), withOpacity(secondary(appPalette()), 0.25));
    empty.setDropTargeted(true);
    EXPECT_EQ(empty.borderColour(), accent(appPalette()));
    QSignalSpy asked(&empty, &EmptyInbox::chooseFiles);
    EXPECT_EQ(empty.chooseButton()->text(), QStringLiteral("Datei wählen…"));
    empty.chooseButton()->click();
    EXPECT_EQ(asked.count(), 1);
}

TEST(PanelRows, TheStatusDotFollowsModeKeyEngineAndModelPhase) {
    using Kind = LocalModelState::Phase::Kind;
    struct Case {
        AIMode mode;
        const char* key;
        bool keyBeingRead;
        const char* engine;
        bool systemModel;
        Kind phase;
        StatusColour colour;
    };
    // In api mode the model's phase does not count: the first case is green although the phase is
    // failed. In local mode a key still being read does not hold back green. The system model
    // makes "foundation" green even with a failed phase; without it, an idle phase gives yellow.
    // "rules" is green when idle but yellow while a model loads, and "auto" turns red when the
    // phase has failed.
    const Case cases[] = {
        {AIMode::api, "sk-1", false, "auto", false, Kind::failed, StatusColour::green},
        {AIMode::api, "", false, "auto", false, Kind::idle, StatusColour::red},
        // Not yet known to be missing while the keyring is still being asked.
        {AIMode::api, "", true, "auto", false, Kind::idle, StatusColour::yellow},
        {AIMode::local, "", true, "rules", false, Kind::idle, StatusColour::green},
        {AIMode::local, "", false, "foundation", false, Kind::idle, StatusColour::yellow},
        {AIMode::local, "", false, "foundation", true, Kind::failed, StatusColour::green},
        {AIMode::local, "", false, "rules", false, Kind::loading, StatusColour::yellow},
        {AIMode::local, "", false, "auto", false, Kind::failed, StatusColour::red},
        {AIMode::local, "", false, "rules", false, Kind::idle, StatusColour::green},
        {AIMode::local, "", false, "Foundation", false, Kind::ready, StatusColour::green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + "/" + c.key + (c.keyBeingRead ? "/being read" : ""));
        EXPECT_EQ(statusColour(c.mode, c.key, c.keyBeingRead, c.engine, c.systemModel, c.phase), c.colour);
    }
}

}  // namespace
}  // namespace fildor::ui
