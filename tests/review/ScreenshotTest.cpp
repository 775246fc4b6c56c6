// Two cards as the panel shows them, one ready and one still being analysed, with sample data:
// written as a picture into the build folder for a look by eye.

#include <QDir>
#include <QPainter>
#include <gtest/gtest.h>

#include "app/Filing.h"
#include "review/CardFixture.h"
#include "ui/review/NameField.h"

namespace fildor::testing {
namespace {

using Screenshot = CardFixture;

// Draws `window` and saves the picture as build/screenshots/<name>.png for a look by eye.
QImage saved(QWidget& window, const char* name) {
    window.adjustSize();
    // As the panel sizes a card: by the height its width needs (adjustSize alone leaves a card
    // with a long wrapped status short of it).
    if (window.hasHeightForWidth()) window.resize(window.width(), window.heightForWidth(window.width()));
    QApplication::processEvents();
    QImage shot = window.grab().toImage();
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    const QString path = QStringLiteral(FILDOR_SCREENSHOT_DIR "/") + QLatin1String(name);
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    return shot;
}

TEST_F(Screenshot, TwoCardsReadyAndAnalysing) {
    InboxItem ready = readyItem("2025-03-14 Stadtwerke Musterstadt Rechnung");
    ready.suggestions = {"2025-03-14 Stadtwerke Musterstadt Rechnung", "Stadtwerke Abschlag März 2025",
                         "Stromrechnung März"};
    ready.thumbnail = letterThumbnail();
    ready.source = AnalyzerSource::openai;
    ready.emails = {"abrechnung@stadtwerke-musterstadt.de", "service@stadtwerke-musterstadt.de"};
    ready.folders = {candidate("/home/anna/Dokumente/Wohnung/Nebenkosten/Strom", 0.86),
                     candidate("/home/anna/Dokumente/Finanzen/Rechnungen", 0.42),
                     candidate("/home/anna/Dokumente/Steuern/2025", 0.18),
                     candidate("/home/anna/Dokumente/Versicherungen/Hausrat", 0.03)};
    ready.chosenFolder = ready.folders.front().url;

    InboxItem analysing = InboxItem::forFile(temp / "Scans" / "Scan_0002.pdf");
    analysing.status = ItemStatus::analyzing();
    analysing.suggestions = {"2025-04-02 Techniker Krankenkasse Bescheid"};
    analysing.name = analysing.suggestions.front();
    analysing.folders = {candidate("/home/anna/Dokumente/Gesundheit/Krankenkasse", 0.55),
                         candidate("/home/anna/Dokumente/Versicherungen", 0.21)};
    analysing.chosenFolder = analysing.folders.front().url;

    earlierName("2025-02-14 Stadtwerke Musterstadt Rechnung");
    ReviewCard* first = card(backend.add(ready));
    ReviewCard* second = card(backend.add(analysing));
    // The first card while its name is being typed: completions and proposals show.
    ASSERT_TRUE(settles(*first, [&] { first->view()->nameField()->setText(QStringLiteral("2025-0")); }));
    (void)second;
    const QImage shot = saved(*window, "review-cards.png");
    EXPECT_EQ(shot.width(), 380 * static_cast<int>(window->devicePixelRatioF()));
}

// A card whose file replaced the one an earlier card was analysed from: the note under its status.
TEST_F(Screenshot, ACardReadAgainSaysWhy) {
    InboxItem item = readyItem("2025-04-02 Praxis Dr. Hausarzt Rechnung");
    item.suggestions = {"2025-04-02 Praxis Dr. Hausarzt Rechnung"};
    item.thumbnail = letterThumbnail();
    item.source = AnalyzerSource::rules;
    item.note = "Die Datei an diesem Ort wurde ersetzt und deshalb neu eingelesen.";
    item.folders = {candidate("/home/anna/Dokumente/Gesundheit/Arzt", 0.61),
                    candidate("/home/anna/Dokumente/Finanzen/Rechnungen", 0.22)};
    item.chosenFolder = item.folders.front().url;
    card(backend.add(item));
    saved(*window, "review-card-read-again.png");
}

// A card whose file is not complete yet (no writer can be seen, and it ends short of where its
// format ends): the longest of the reasons a move is held back, in full under the name.
TEST_F(Screenshot, ACardWhoseFileIsNotCompleteSaysSoInFull) {
    InboxItem item = readyItem("2025-04-02 Praxis Dr. Hausarzt Rechnung");
    item.suggestions = {"2025-04-02 Praxis Dr. Hausarzt Rechnung"};
    item.thumbnail = letterThumbnail();
    item.source = AnalyzerSource::rules;
    item.status = ItemStatus::failed(Filing::kUnfinished);
    item.folders = {candidate("/home/anna/Dokumente/Gesundheit/Arzt", 0.61),
                    candidate("/home/anna/Dokumente/Finanzen/Rechnungen", 0.22)};
    item.chosenFolder = item.folders.front().url;
    card(backend.add(item));
    saved(*window, "review-card-not-complete.png");
}

}  // namespace
}  // namespace fildor::testing
