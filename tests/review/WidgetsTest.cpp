// The card's small widgets: score bar, status line, breadcrumb, proposal chips, preview and the
// primary button's fade.

#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "review/ReviewFakes.h"
#include "ui/common/Breadcrumb.h"
#include "ui/review/FlowChips.h"
#include "ui/review/FolderRow.h"
#include "ui/review/Likelihood.h"
#include "ui/review/PrimaryButton.h"
#include "ui/review/StatusLine.h"
#include "ui/review/Thumb.h"

namespace fildor::testing {
namespace {

TEST(Likelihood, WidthAndSpokenText) {
    struct Case {
        double value;
        double width;
        const char* spoken;
    };
    // The spoken percentage rounds halves up: 12.5 is read as 13 and 37.5 as 38. It follows the
    // value and not the drawn width, so 0.0 is spoken as 0 Prozent although a sliver is filled;
    // 1.3 is capped at 100.
    const std::vector<Case> cases{
        {0.5, 18.0, "Passt zu 50 Prozent"},     {0.02, 2.16, "Passt zu 2 Prozent"},
        {0.125, 4.5, "Passt zu 13 Prozent"},    {1.0, 36.0, "Passt zu 100 Prozent"},
        {1.3, 36.0, "Passt zu 100 Prozent"},    {0.0, 2.16, "Passt zu 0 Prozent"},
        {0.06, 2.16, "Passt zu 6 Prozent"},     {0.375, 13.5, "Passt zu 38 Prozent"},
    };
    // The bar keeps its 36 by 4 size for every value, because only the fill inside it changes.
    for (const Case& c : cases) {
        Likelihood bar(c.value, false);
        EXPECT_NEAR(Likelihood::fillWidth(c.value), c.width, 1e-9) << c.value;
        EXPECT_EQ(bar.accessibleName().toStdString(), c.spoken) << c.value;
        EXPECT_EQ(bar.size(), QSize(36, 4));
    }
    // A later set() has to replace the value, the highlight and the accessible name together, or a
    // screen reader would go on reading the old 50 Prozent.
    Likelihood bar(0.5, false);
    bar.set(0.02, true);
    EXPECT_EQ(bar.accessibleName(), QStringLiteral("Passt zu 2 Prozent"));
    EXPECT_TRUE(bar.highlighted());
}

// Feeds one line with an item in each stage and checks the three things it derives from it: the
// symbol, the text and the progress. The source shows in the text only once the item is ready;
// while analyzing, filing or failed it is set but not named.
TEST(StatusLine, EachStatus) {
    struct Case {
        const char* what;
        ItemStatus status;
        std::optional<AnalyzerSource> source;
        QString symbol;
        std::optional<double> progress;
        QString text;
    };
    // Each row has either a symbol or a progress value, not both: the stages on the way and the
    // finished filing have a bar, ready and failed have a symbol. An empty optional means no bar
    // at all, which differs from a bar at 0.
    const std::vector<Case> cases{
        {"queued", ItemStatus::queued(), {}, "", 0.05, "Wartet"},
        {"reading", ItemStatus::reading(), {}, "", 0.3, "Liest Text…"},
        {"analyzing", ItemStatus::analyzing(), AnalyzerSource::rules, "", 0.65, "Analysiert…"},
        {"ready without source", ItemStatus::ready(), {}, "checkmark.seal", {}, "Bereit"},
        {"ready by the rules", ItemStatus::ready(), AnalyzerSource::rules, "checkmark.seal", {}, "Vorschlag: Regeln"},
        {"ready by the local model", ItemStatus::ready(), AnalyzerSource::mlx, "checkmark.seal", {},
         "Vorschlag: llama.cpp (lokal)"},
        {"filing", ItemStatus::filing(), AnalyzerSource::openai, "", 0.95, "Legt ab…"},
        {"done", ItemStatus::done("/Ablage/a.pdf"), {}, "", 1.0, "Abgelegt"},
        {"failed", ItemStatus::failed("Am Ziel liegt bereits eine Datei."), AnalyzerSource::rules,
         "exclamationmark.triangle", {}, "Am Ziel liegt bereits eine Datei."},
    };
    // The same line serves all rows, so setItem() must also clear what the row before left behind:
    // the step from analyzing to ready drops the 0.65, and the step from ready to filing drops the
    // seal.
    StatusLine line;
    for (const Case& c : cases) {
        InboxItem item = InboxItem::forFile("/scans/a.pdf");
        item.status = c.status;
        item.source = c.source;
        line.setItem(item);
        EXPECT_EQ(line.symbol(), c.symbol) << c.what;
        EXPECT_EQ(line.text(), c.text) << c.what;
        // This one has to stop the test, because the comparison below dereferences the line's
        // progress whenever the row expects one.
        ASSERT_EQ(line.progress().has_value(), c.progress.has_value()) << c.what;
        if (c.progress) {
            EXPECT_NEAR(*line.progress(), *c.progress, 1e-3) << c.what;
        }
    }
}

// The note of a card whose file replaced an earlier one's stands below the stage until a failure
// or the filing takes the line.
TEST(StatusLine, TheNoteStandsBelowTheStage) {
    const std::string note = "Die Datei an diesem Ort wurde ersetzt und deshalb neu eingelesen.";
    struct Case {
        ItemStatus status;
        QString text;
    };
    // The note is set on the item in every row, so its absence for failed and done comes from the
    // status alone. Where it is shown it follows the stage's text after a line break.
    const std::vector<Case> cases{
        {ItemStatus::reading(), QStringLiteral("Liest Text…\n") + QString::fromStdString(note)},
        {ItemStatus::ready(), QStringLiteral("Vorschlag: Regeln\n") + QString::fromStdString(note)},
        {ItemStatus::failed("Die Datei ist nicht mehr an ihrem Ort."),
         QStringLiteral("Die Datei ist nicht mehr an ihrem Ort.")},
        {ItemStatus::done("/Ablage/a.pdf"), QStringLiteral("Abgelegt")},
    };
    // Reused for all rows in order, so the note shown for ready must be gone when the failed item
    // follows.
    StatusLine line;
    for (const Case& c : cases) {
        InboxItem item = InboxItem::forFile("/scans/a.pdf");
        item.status = c.status;
        item.source = AnalyzerSource::rules;
        item.note = note;
        line.setItem(item);
        EXPECT_EQ(line.text(), c.text) << c.status;
    }
}

// The tail is the last two parts and the head is everything before them, ending in its own
// separator, so that head plus tail reads as the whole path. With two parts or fewer the head is
// empty, and an empty path gives two empty strings.
TEST(Breadcrumb, RunsForEachLength) {
    struct Case {
        std::vector<std::string> parts;
        QString head;
        QString tail;
    };
    const std::vector<Case> cases{
        {{"Docs", "Steuern", "2025"}, "Docs › ", "Steuern › 2025"},
        {{"Steuern", "2025"}, "", "Steuern › 2025"},
        {{"Steuern"}, "", "Steuern"},
        {{"A", "B", "C", "D", "E"}, "A › B › C › ", "D › E"},
        {{}, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Breadcrumb::head(c.parts), c.head);
        EXPECT_EQ(Breadcrumb::tail(c.parts), c.tail);
    }
}

// Narrows one breadcrumb in three steps. At its full width nothing is cut, then the head is cut
// from the left while the tail stays whole, and at last the head is gone and the tail is cut from
// the left too.
TEST(Breadcrumb, ALongPathLosesItsBeginningFirst) {
    QWidget host;
    host.resize(600, 40);
    host.show();
    auto* crumb = new Breadcrumb({"Dokumente", "Versicherungen und Verträge", "Haftpflicht", "Schadensfälle"}, &host);
    crumb->show();
    // The widths below are derived from the size hint and not written as pixels, because the
    // text's width depends on the font of the machine.
    const int full = crumb->sizeHint().width();
    crumb->setGeometry(0, 0, full, 20);
    EXPECT_EQ(crumb->shownHead() + crumb->shownTail(),
              QStringLiteral("Dokumente › Versicherungen und Verträge › Haftpflicht › Schadensfälle"));

    // Sixty pixels too few cost only the start of the head; the part nearest the tail, with its
    // separator, must remain.
    crumb->setGeometry(0, 0, full - 60, 20);
    EXPECT_TRUE(crumb->shownHead().startsWith(QStringLiteral("…"))) << crumb->shownHead().toStdString();
    EXPECT_TRUE(crumb->shownHead().endsWith(QStringLiteral("Verträge › ")));
    EXPECT_EQ(crumb->shownTail(), QStringLiteral("Haftpflicht › Schadensfälle"));

    // Now not even the tail fits, so the ellipsis moves into it and the end of the last folder's
    // name is what survives.
    crumb->setGeometry(0, 0, 60, 20);
    EXPECT_TRUE(crumb->shownHead().isEmpty());
    EXPECT_TRUE(crumb->shownTail().startsWith(QStringLiteral("…"))) << crumb->shownTail().toStdString();
    EXPECT_TRUE(crumb->shownTail().endsWith(QStringLiteral("fälle"))) << crumb->shownTail().toStdString();
}

// The two rows differ only in the chosen flag, so any difference in the breadcrumb's geometry
// would come from the check mark taking or giving up space.
TEST(FolderRow, KeyLabelFitsAndTheCheckKeepsItsPlace) {
    const FolderCandidate folder{"/home/anna/Steuern/2025", 0.5, {"anna", "Steuern", "2025"}};
    FolderRow chosen(3, folder, true);
    FolderRow other(3, folder, false);
    chosen.resize(340, chosen.sizeHint().height());
    other.resize(340, other.sizeHint().height());
    chosen.show();
    other.show();
    // Lets the pending layout and show events run, so that the geometries compared below are the
    // final ones.
    QApplication::processEvents();
    EXPECT_EQ(chosen.keyText(), QStringLiteral("Strg+3"));
    EXPECT_TRUE(chosen.checkVisible());
    EXPECT_FALSE(other.checkVisible());
    EXPECT_EQ(chosen.breadcrumb()->geometry(), other.breadcrumb()->geometry()) << "rows align either way";
    EXPECT_TRUE(chosen.likelihood()->highlighted());
    EXPECT_FALSE(other.likelihood()->highlighted());
    // Measured with the row's own font family at 10 px, so a wider font on the running machine is
    // noticed before the label is clipped in its column.
    QFont keyFont = chosen.font();
    keyFont.setPixelSize(10);
    EXPECT_LE(QFontMetrics(keyFont).horizontalAdvance(QStringLiteral("Strg+5")), FolderRow::kKeyColumn);
}

TEST(FlowChips, EmptyTakesNoSpaceAndLongTextsLoseTheirMiddle) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* chips = new FlowChips(&host);
    layout->addWidget(chips);
    host.resize(200, 100);
    host.show();
    // isHidden() asks for the widget's own flag, whatever its parent does. A hidden widget is left
    // out by the box layout, and that is how an empty list takes no space.
    chips->setItems({});
    EXPECT_TRUE(chips->isHidden());

    const QString longName = QStringLiteral("2025-03-14 Stadtwerke Musterstadt Jahresabrechnung Strom und Gas Ende");
    chips->setItems({longName, QStringLiteral("Kurz")});
    // The chips get their width from the layout in the 200 px host, and the shortened text depends
    // on that width, so the events must run first.
    QApplication::processEvents();
    ASSERT_EQ(chips->chips().size(), 2u);
    // Both ends are checked because the date at the front and the last word must survive; the
    // ellipsis stands between them.
    const QString shown = chips->chips()[0]->shownText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("2025"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Ende"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));

    QString picked;
    // The signal arrives directly within the click, so the captured string is already filled when
    // mouseClick() returns.
    QObject::connect(chips, &FlowChips::picked, [&](const QString& text) { picked = text; });
    QTest::mouseClick(chips->chips()[1], Qt::LeftButton);
    EXPECT_EQ(picked, QStringLiteral("Kurz"));
}

// The 400 by 100 image is scaled by the smaller of 84/400 = 0.21 and 112/100 = 1.12, which gives
// 84 by 21. It fills the frame's width, and the height left over is split evenly above and below.
TEST(Thumb, PlaceholderAndFittedImage) {
    Thumb thumb;
    EXPECT_EQ(thumb.frame().size(), QSize(84, 112));
    EXPECT_FALSE(thumb.hasImage());
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::gray);
    thumb.setImage(wide);
    const QRectF placed = thumb.imageRect();
    EXPECT_NEAR(placed.width(), 84, 1e-6);
    EXPECT_NEAR(placed.height(), 21, 1e-6);
    EXPECT_NEAR(placed.center().y(), QRectF(thumb.frame()).center().y(), 1e-6) << "centred vertically";
}

TEST(PrimaryButton, FillOpacityFollowsPressedAndEnabled) {
    PrimaryButton button(QStringLiteral("Ablegen"));
    button.resize(300, 30);
    button.show();
    // An enabled button that is not pressed starts at full opacity, with no fade on first showing.
    EXPECT_DOUBLE_EQ(button.fillOpacity(), 1.0);
    EXPECT_EQ(button.fade().duration(), 120);
    EXPECT_EQ(button.fade().easingCurve().type(), QEasingCurve::OutCubic);

    QTest::mousePress(&button, Qt::LeftButton);
    // The target changes at once with the press, while the painted opacity runs towards it over
    // 120 ms. That is why the next line polls, with a limit far above the fade's length.
    EXPECT_DOUBLE_EQ(button.targetOpacity(), 0.8);
    EXPECT_TRUE(waitFor([&] { return std::abs(button.fillOpacity() - 0.8) < 1e-9; }, std::chrono::seconds(2)));
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return std::abs(button.fillOpacity() - 1.0) < 1e-9; }, std::chrono::seconds(2)));

    button.setEnabled(false);
    // Disabling skips the fade: the value is read straight after the call, without running the
    // event loop.
    EXPECT_DOUBLE_EQ(button.fillOpacity(), 0.35);
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(button.fillOpacity(), 0.35) << "pressing a disabled button changes nothing";
    QTest::mouseRelease(&button, Qt::LeftButton);
}

}  // namespace
}  // namespace fildor::testing
