// Pictures of the panel with sample data, for a look by eye: build/screenshots/panel-*.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>

#include "support/RecordingDesktopActions.h"
#include "support/RecordingMailComposer.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelWindow.h"
#include "panel/SampleCards.h"

namespace fildor::ui {
namespace {

// Joins folder and name into url, so the three agree as they would after a real filing. The paths
// are sample data, and no such file has to exist.
Filed filed(const std::string& name, const std::string& folder) {
    Filed f;
    f.name = name;
    f.folder = folder;
    f.url = f.folder / name;
    return f;
}

// Returns void because ASSERT_TRUE needs that. A failed save marks the test as failed but leaves
// only this function, so the caller goes on to its next picture.
void save(QWidget& window, const QString& name) {
    // Saving does not create folders, so the whole path is made first; mkpath() also succeeds when
    // it already exists.
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    // FILDOR_SCREENSHOT_DIR must be defined as a string literal, since it is joined to the "/" at
    // compile time.
    const QString file = QStringLiteral(FILDOR_SCREENSHOT_DIR "/") + name;
    // grab() renders the widget itself rather than copying the screen, so other windows on top do
    // not get into the picture.
    ASSERT_TRUE(window.grab().save(file)) << file.toStdString();
}

TEST(PanelScreenshot, SearchAnswerInboxRecentAndUndo) {
    testing::RecordingDesktopActions desktop;
    testing::RecordingMailComposer mail;
    testing::SampleCards cards;
    auto* content = new PanelContent(desktop, mail, cards.factory());
    // The height is passed as a function because the content changes between pictures and a fixed
    // number would soon be out of date.
    PanelWindow window(content, PanelWindow::Style::besideTray, [content] { return content->preferredHeight(); });

    content->setItems(cards.ids());
    content->setRecent({filed("2025-03-12 Stadtwerke Beispiel Rechnung Strom.pdf", "/home/anna/Ablage/Wohnung/Strom"),
                        filed("2025-03-10 Techniker Krankenkasse Beitragsbescheinigung.pdf",
                              "/home/anna/Ablage/Versicherungen/Krankenkasse"),
                        filed("2025-03-02 Finanzamt Beispielstadt Steuerbescheid 2024.pdf",
                              "/home/anna/Ablage/Steuern/2024")});
    content->setUndoable(filed("2025-03-14 Stadtwerke Beispiel Rechnung Strom.pdf", "/home/anna/Ablage/Wohnung/Strom"));
    content->setStatus(StatusColour::green);
    content->setMode(AIMode::local);
    // A made-up rectangle of 24 by 24 pixels at (1000, 0) serves as the place to open beside, so
    // no real tray icon is needed.
    window.showAt(QRect(1000, 0, 24, 24));
    // Runs the event loop briefly so that layout and painting are done before the picture is
    // taken.
    QTest::qWait(50);
    save(window, QStringLiteral("panel-inbox.png"));

    content->setQuery(QStringLiteral("Wann kam die letzte Stromrechnung?"));
    content->setDocHits(
        {{"/home/anna/Ablage/Wohnung/Strom/2025-03-12 Stadtwerke Beispiel Rechnung Strom.pdf",
          "2025-03-12 Stadtwerke Beispiel Rechnung Strom",
          "Für den Abrechnungszeitraum Februar berechnen wir Ihnen: Strom Grundpreis und Arbeitspreis, Gesamtbetrag "
          "84,42 EUR, fällig am 31.03.2025"},
         {"/home/anna/Ablage/Wohnung/Strom/2025-02-11 Stadtwerke Beispiel Rechnung Strom.pdf",
          "2025-02-11 Stadtwerke Beispiel Rechnung Strom", "Gesamtbetrag 91,10 EUR"},
         {"/home/anna/Ablage/Wohnung/Strom/2024-12-01 Stadtwerke Beispiel Abschlag.pdf",
          "2024-12-01 Stadtwerke Beispiel Abschlag", ""}});
    // Both folders are called "Strom", so only the parts before the name tell the two rows apart.
    content->setFolderHits({"/home/anna/Ablage/Wohnung/Strom", "/home/anna/Ablage/Archiv/Alte Wohnung/Strom"});
    // The markers [1] and [2] refer to the document hits by their order in the list above.
    content->setAnswer(QStringLiteral("Die letzte Stromrechnung der Stadtwerke Beispiel kam am 12. März 2025 über "
                                      "84,42 EUR [1]; die davor am 11. Februar über 91,10 EUR [2]."),
                       false);
    content->setMessage(QStringLiteral("Die Tastenkombination Strg+Alt+A ist schon von einem anderen Programm belegt. "
                                       "Wähle in den Einstellungen eine andere."));
    // Called after the last change to the content and before the wait, so that the picture shows
    // the window at its new size.
    window.fit();
    QTest::qWait(50);
    save(window, QStringLiteral("panel-search.png"));
    // Checked in the fullest state, with results, answer, message and cards together: the width
    // stays fixed and the height stays within its limit.
    EXPECT_EQ(window.width(), PanelContent::kWidth);
    EXPECT_LE(window.height(), PanelContent::kMaxHeight);

    // The hits and the answer are left set; emptying the query is enough to hide the results
    // block.
    content->setQuery(QString());
    content->setItems({});
    content->setRecent({});
    content->setUndoable(std::nullopt);
    content->setMessage(std::nullopt);
    window.fit();
    QTest::qWait(50);
    save(window, QStringLiteral("panel-empty.png"));
}

// The frameless panel's 1-px outline runs all round, also where the inbox's scroll area, its scroll
// bar and the cards reach the window's edges. Every outline pixel has the outline's colour.
TEST(PanelScreenshot, TheOutlineRunsAllRoundOverTheContent) {
    testing::RecordingDesktopActions desktop;
    testing::RecordingMailComposer mail;
    testing::SampleCards cards;
    cards.addLetters(2);  // more than fit: the scroll bar stands at the right edge
    auto* content = new PanelContent(desktop, mail, cards.factory());
    PanelWindow window(content, PanelWindow::Style::besideTray, [content] { return content->preferredHeight(); });
    content->setItems(cards.ids());
    content->setRecent({filed("2025-03-12 Stadtwerke Beispiel Rechnung Strom.pdf", "/home/anna/Ablage/Wohnung/Strom")});
    content->setMessage(QStringLiteral("Die Datenbank konnte nicht geöffnet werden."));
    window.showAt(QRect(1000, 0, 24, 24));
    QTest::qWait(50);
    save(window, QStringLiteral("panel-outline.png"));

    const QImage picture = window.grab().toImage();
    // The loops below use window coordinates as pixel coordinates. On a scaled display the picture
    // would have more pixels than the window has units, so the test stops here.
    ASSERT_EQ(picture.size(), window.size());
    ASSERT_GT(picture.height(), 300);
    const QColor outline = window.palette().color(QPalette::Mid);
    // If the outline had the same colour as the background, a missing outline would pass
    // unnoticed.
    ASSERT_NE(outline.rgb(), window.palette().color(QPalette::Window).rgb());
    std::vector<QPoint> wrong;
    // The last column is the width minus one: a picture 400 pixels wide ends at column 399.
    const int right = picture.width() - 1;
    const int bottom = picture.height() - 1;
    for (int y = 0; y <= bottom; ++y)
        for (int x : {0, right})
            if (picture.pixelColor(x, y).rgb() != outline.rgb()) wrong.emplace_back(x, y);
    // The corners are visited by both loops, so one wrong corner counts twice in the number
    // reported.
    for (int x = 0; x <= right; ++x)
        for (int y : {0, bottom})
            if (picture.pixelColor(x, y).rgb() != outline.rgb()) wrong.emplace_back(x, y);
    // The text after the check is evaluated only when it fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " outline pixels are not the outline's colour, the first at "
                               << wrong.front().x() << "," << wrong.front().y();
}

}  // namespace
}  // namespace fildor::ui
