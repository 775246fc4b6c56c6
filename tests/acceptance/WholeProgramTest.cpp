// The whole program in one process, used as a person uses it: the first-run setup, three documents
// from the scanner (a letter as a text PDF, a scanned PDF without text, a photo of a letter), their
// cards, filing by key and by a typed name, discarding, undo and search, and a folder made while
// the program runs. The real settings file,
// database, folder index, pipeline (rules engine), scan-folder watcher, file moves, panel and cards
// work together; only the folder dialog is answered by the test. After every step the files on disk
// are compared with what must be there, and the panel is written to
// build/screenshots/acceptance-NN-<step>.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "acceptance/ProgramHome.h"
#include "core/Store.h"
#include "fildor/Program.h"
#include "support/PdfFixture.h"
#include "support/QtEventLoop.h"
#include "ui/common/ElidedLabel.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/panel/ClampedText.h"
#include "ui/panel/DocRow.h"
#include "ui/panel/KeyedRows.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/panel/SearchRow.h"
#include "ui/panel/UndoBanner.h"
#include "ui/review/FolderRow.h"
#include "ui/review/NameField.h"
#include "ui/review/ReviewCard.h"
#include "ui/review/ReviewCardView.h"
#include "ui/review/Thumb.h"
#include "ui/settings/FolderPicker.h"
#include "ui/settings/ModePicker.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reading, OCR and the rules take seconds each; under a full parallel test run many more.
constexpr auto kPatience = 180s;

// The folder dialog, answered as the person would: the folders they pick, in order.
class PickedFolders final : public FolderPicker {
public:
    QStringList chooseFolders(QWidget*, bool several) override {
        asked.push_back(several);
        if (answers.empty()) return {};
        QStringList answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<QStringList> answers;
    std::vector<bool> asked;
};

// The person's folders below "Ablage" and what they filed there over the year before Fildor came.
struct EarlierFolder {
    std::string folder;
    std::vector<std::string> files;
};

const std::vector<EarlierFolder>& earlierFilings() {
    static const std::vector<EarlierFolder> tree{
        {"Versicherung/Allianz",
         {"2026-04-02 Allianz Beitragsrechnung Hausrat.pdf", "2025-11-10 Allianz Versicherungsschein.pdf"}},
        {"Versicherung/HUK-Coburg", {"2026-01-05 HUK-Coburg Beitrag Kfz.pdf", "2025-12-01 HUK-Coburg Police.pdf"}},
        {"Versicherung/ERGO", {"2026-02-20 ERGO Zahnzusatz Beitrag.pdf"}},
        {"Finanzen/Sparkasse",
         {"2026-09-30 Sparkasse Kontoauszug.pdf", "2026-10-31 Sparkasse Kontoauszug.pdf",
          "2026-08-31 Sparkasse Kontoauszug.pdf"}},
        {"Finanzen/ING", {"2026-06-30 ING Depotauszug.pdf", "2026-03-31 ING Zinsabrechnung.pdf"}},
        {"Finanzen/Steuern/2025", {"2026-05-12 Finanzamt Steuerbescheid 2025.pdf"}},
        {"Finanzen/Steuern/2026", {"2026-07-01 Finanzamt Vorauszahlung.pdf"}},
        {"Wohnung/Stadtwerke",
         {"2026-10-14 Stadtwerke Abschlag.pdf", "2026-11-14 Stadtwerke Abschlag.pdf",
          "2026-01-20 Stadtwerke Jahresabrechnung.pdf"}},
        {"Wohnung/Miete", {"2026-01-02 Hausverwaltung Mieterhöhung.pdf", "2025-06-01 Mietvertrag.pdf"}},
        {"Wohnung/Telekom", {"2026-11-03 Telekom Rechnung.pdf", "2026-10-03 Telekom Rechnung.pdf"}},
        {"Wohnung/Rundfunkbeitrag", {"2026-02-15 Rundfunkbeitrag Festsetzung.pdf"}},
        {"Gesundheit/AOK", {"2026-03-09 AOK Bescheinigung.pdf"}},
        {"Gesundheit/Zahnarzt", {"2026-05-28 Zahnarzt Rechnung.pdf"}},
        {"Auto/ADAC", {"2026-01-15 ADAC Mitgliedsbeitrag.pdf"}},
        {"Auto/Werkstatt", {"2026-09-08 Autohaus Inspektion Rechnung.pdf"}},
        {"Auto/KFZ-Steuer", {"2026-04-22 Hauptzollamt Kfz-Steuer Bescheid.pdf"}},
        {"Arbeit/Gehalt", {"2026-10-31 Gehaltsabrechnung Oktober.pdf", "2026-11-30 Gehaltsabrechnung November.pdf"}},
        {"Arbeit/Arbeitsvertrag", {"2024-03-01 Arbeitsvertrag.pdf"}},
        {"Einkauf/Amazon", {"2026-11-25 Amazon Rechnung Wasserkocher.pdf"}},
        {"Einkauf/MediaMarkt", {"2026-07-19 MediaMarkt Rechnung Monitor.pdf"}},
        {"Verträge/Fitnessstudio", {"2026-01-01 Fitnessstudio Vertrag.pdf"}},
        {"Verträge/Handy", {"2026-06-15 Mobilfunk Vertragsverlängerung.pdf"}},
    };
    return tree;
}

// The three documents of the test: what they say and where they belong.
const std::vector<std::string> kStadtwerkeLetter{
    "Stadtwerke Musterstadt GmbH",
    "Hafenstraße 12, 12345 Musterstadt",
    "Anna Beispiel, Lindenweg 3, 12345 Musterstadt",
    "Musterstadt, 14.12.2026",
    "Kundennummer: 4711-0815",
    "Betreff: Abschlag Dezember 2026",
    "Sehr geehrte Frau Beispiel,",
    "für Strom und Gas buchen wir den monatlichen Abschlag",
    "von 86,00 € am 28.12.2026 von Ihrem Konto ab.",
    "Mit freundlichen Grüßen",
    "Ihre Stadtwerke Musterstadt",
};

const std::vector<QString> kSparkasseStatement{
    QStringLiteral("Sparkasse Musterstadt"),
    QStringLiteral("Kontoauszug Nr. 11/2026"),
    QStringLiteral("Datum: 30.11.2026"),
    QStringLiteral("Girokonto 1234567890"),
    QStringLiteral("Kontoinhaberin Anna Beispiel"),
    QStringLiteral("Alter Kontostand 1.234,56 EUR"),
    QStringLiteral("Lastschrift Stadtwerke 86,00 EUR"),
    QStringLiteral("Neuer Kontostand 1.148,56 EUR"),
};

const std::vector<QString> kAllianzLetter{
    QStringLiteral("Allianz Versicherungs-AG"),
    QStringLiteral("Beitragsrechnung Hausratversicherung"),
    QStringLiteral("Datum: 02.12.2026"),
    QStringLiteral("Versicherungsnummer HR-555-123"),
    QStringLiteral("Beitrag 2027: 96,40 EUR"),
    QStringLiteral("Der Beitrag wird am 01.01.2027 abgebucht."),
};

// A page of printed lines as a scanner or a camera gives it: a picture, no text layer.
QImage printedPage(const std::vector<QString>& lines, QColor paper, double dotsPerInch) {
    const QSize size(static_cast<int>(8.27 * dotsPerInch), static_cast<int>(11.69 * dotsPerInch));
    QImage page(size, QImage::Format_RGB32);
    page.fill(paper);
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(12.0 / 72.0 * dotsPerInch));
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    const int margin = static_cast<int>(dotsPerInch);
    int y = margin;
    for (const QString& line : lines) {
        painter.drawText(margin, y, line);
        y += static_cast<int>(font.pixelSize() * 1.8);
    }
    return page;
}

QString qs(const fs::path& path) { return QString::fromStdString(path.string()); }

class WholeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.busRunning()) << "dbus-daemon did not start";
        root = home / "Ablage";
        scans = home / "Scans";
        fs::create_directories(scans);
        for (const EarlierFolder& folder : earlierFilings()) {
            for (const std::string& file : folder.files) {
                const fs::path path = root / folder.folder / file;
                fs::create_directories(path.parent_path());
                testing::writePdf(path, {testing::textPage({path.stem().string()})});
                expected[relative(path)] = testing::sha256(path);
            }
        }
        // The folders between the root and those with files, and one empty one: about 30 in all.
        fs::create_directories(root / "Finanzen/Steuern/2027");
        // Analysis by the German rules only: no language model is fetched or run.
        testing::writeFile(home / "config/Fildor/settings.json", "{\"localEngine\": \"rules\"}\n");
        fs::create_directories(FILDOR_SCREENSHOT_DIR);
    }

    std::string relative(const fs::path& path) const { return fs::relative(path, home.path()).string(); }

    // The files under the scan folder and the root are exactly those expected, byte for byte, and
    // no temporary or half-written file lies anywhere in the home.
    void expectDisk(const std::string& step) {
        SCOPED_TRACE("files on disk after " + step);
        EXPECT_EQ(testing::diskContents(home.path(), {scans, root}), expected);
        std::vector<std::string> leftovers;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            const std::string name = entry.path().filename().string();
            const bool hidden = name.front() == '.';
            const bool partial = name.find(".part") != std::string::npos || name.find(".tmp") != std::string::npos ||
                                 name.back() == '~';
            if (hidden || partial) leftovers.push_back(relative(entry.path()));
        }
        const fs::path import = home / "data/Fildor/Import";
        if (fs::exists(import)) {
            for (const auto& entry : fs::directory_iterator(import)) leftovers.push_back(relative(entry.path()));
        }
        EXPECT_TRUE(leftovers.empty()) << ::testing::PrintToString(leftovers);
    }

    void screenshot(const std::string& step) {
        ++shots;
        const QString name = QStringLiteral("acceptance-%1-%2.png").arg(shots, 2, 10, QLatin1Char('0'))
                                 .arg(QString::fromStdString(step));
        // The panel follows its content's height a turn of the event loop later. (The setup's steps
        // differ by a few points that its stretch absorbs.)
        ui::PanelWindow& panel = program->panel();
        const auto fitted = [&] {
            return panelView()->showsOnboarding() ||
                   panel.height() == std::clamp(panelView()->preferredHeight(), 120, ui::PanelContent::kMaxHeight);
        };
        EXPECT_TRUE(testing::processEventsUntil(fitted, 3s))
            << name.toStdString() << ": the panel is " << panel.height() << " high, its content wants "
            << panelView()->preferredHeight();
        EXPECT_TRUE(panel.grab().save(QDir(QStringLiteral(FILDOR_SCREENSHOT_DIR)).filePath(name)))
            << name.toStdString();
    }

    // A new step of the setup fades in; the person sees it once the fade is over.
    static void settleStep(QWidget* setup) {
        auto* steps = setup->findChild<QStackedWidget*>();
        ASSERT_NE(steps, nullptr);
        ASSERT_TRUE(testing::processEventsUntil([&] { return steps->graphicsEffect() == nullptr; }, 5s));
    }

    // The panel is the active window, as after the person clicked on it.
    void activatePanel() {
        ui::PanelWindow& panel = program->panel();
        if (QApplication::activeWindow() == &panel) return;
        panel.raise();
        panel.activateWindow();
        QApplication::setActiveWindow(&panel);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    }

    // A key as the person presses it: to whatever holds the keyboard focus in the panel.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        activatePanel();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "nothing in the panel has the keyboard focus";
        QTest::keyClick(focus, key, modifiers);
    }

    void click(QWidget* widget, QPoint at = QPoint()) {
        activatePanel();
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(widget->isVisible());
        if (auto* scroll = panelContent()->scrollArea(); scroll->isAncestorOf(widget)) scroll->ensureWidgetVisible(widget);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
    }

    // Text typed as the person types it, into what holds the focus.
    void type(const QString& text) {
        activatePanel();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, text);
    }

    ui::PanelView* panelView() { return static_cast<ui::PanelView*>(program->panel().content()); }
    ui::PanelContent* panelContent() { return panelView()->content(); }

    const InboxItem* itemFor(const fs::path& file) {
        for (const InboxItem& item : program->state().items()) {
            if (item.url == file) return &item;
        }
        return nullptr;
    }

    ReviewCard* cardFor(const fs::path& file) {
        const InboxItem* item = itemFor(file);
        if (!item) return nullptr;
        return qobject_cast<ReviewCard*>(panelContent()->cards()->row(item->id.toString(QUuid::WithoutBraces)));
    }

    bool ready(const fs::path& file) {
        const InboxItem* item = itemFor(file);
        return item && item->status.kind() == ItemStatus::Kind::ready;
    }

    // The folders proposed for the item, as paths below the root ("Wohnung/Stadtwerke").
    std::vector<std::string> proposedFolders(const fs::path& file) {
        std::vector<std::string> folders;
        if (const InboxItem* item = itemFor(file)) {
            for (const FolderCandidate& candidate : item->folders)
                folders.push_back(fs::relative(candidate.url, root).string());
        }
        return folders;
    }

    // Puts a document into the scan folder as a scanner does: written elsewhere, then renamed in.
    void deliver(const fs::path& made, const std::string& name) {
        const fs::path target = scans / name;
        fs::rename(made, target);
        expected[relative(target)] = testing::sha256(target);
    }

    void moved(const fs::path& from, const fs::path& to) {
        const auto found = expected.find(relative(from));
        ASSERT_NE(found, expected.end());
        const std::string hash = found->second;
        expected.erase(found);
        expected[relative(to)] = hash;
    }

    testing::ProgramHome home;
    fs::path root;
    fs::path scans;
    testing::DiskContents expected;
    PickedFolders picker;
    std::unique_ptr<Program> program;
    fs::path statementFiled;
    int shots = 0;
};

TEST_F(WholeProgram, APersonSetsUpFilesThreeDocumentsUndoesAndSearches) {
    program = std::make_unique<Program>(&picker);
    program->start();
    ui::PanelWindow& panel = program->panel();
    // Without a tray host the panel opens as a window of its own at start; beside a tray the
    // person clicks the icon.
    if (!testing::processEventsUntil([&] { return panel.isVisible(); }, 2s)) program->togglePanel();
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel.isVisible(); }, 10s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    activatePanel();
    expectDisk("start");

    // ---- First run: the setup asks for the root, the scan folder and the analysis mode.
    ASSERT_TRUE(panelView()->showsOnboarding());
    auto* setup = qobject_cast<OnboardingView*>(panelView()->onboarding());
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->header(), QStringLiteral("Einrichtung 1 von 3"));
    picker.answers = {{qs(root)}, {qs(scans)}};
    click(setup->chooseRootsButton());
    EXPECT_EQ(setup->listedRoots(), QStringList{qs(root)});
    screenshot("setup-roots");
    click(setup->mainButton());
    ASSERT_TRUE(testing::processEventsUntil([&] { return setup->step() == 1; }, 5s));

    settleStep(setup);
    click(setup->chooseScanFolderButton());
    EXPECT_EQ(setup->scanFolderLabel()->text(), qs(scans));
    EXPECT_TRUE(setup->watchToggle()->isChecked());
    screenshot("setup-scan-folder");
    click(setup->mainButton());
    ASSERT_TRUE(testing::processEventsUntil([&] { return setup->step() == 2; }, 5s));
    EXPECT_EQ(picker.asked, (std::vector<bool>{true, false}));

    settleStep(setup);
    click(setup->modePicker()->segment(AIMode::local));
    EXPECT_TRUE(setup->modePicker()->segment(AIMode::local)->isChecked());
    EXPECT_EQ(setup->mainButton()->text(), QStringLiteral("Fertig"));
    screenshot("setup-mode");
    press(Qt::Key_Return);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !panelView()->showsOnboarding(); }, 5s));
    const std::string stored = testing::readFile(home / "config/Fildor/settings.json");
    for (const std::string& wanted : std::vector<std::string>{"\"onboarded\": true", "\"mode\": \"Lokal\"",
                                      "\"scanFolder\": \"" + scans.string() + "\"", "\"" + root.string() + "\""}) {
        EXPECT_NE(stored.find(wanted), std::string::npos) << wanted << " not in " << stored;
    }
    expectDisk("setup");

    // ---- Fildor knows the folders (it scans them a moment after the setup): a typed folder name
    // finds the folder.
    ASSERT_TRUE(testing::processEventsUntil([&] { return program->folderIndex().profiles().size() > 30; }, 30s))
        << "the folder index never scanned the root";
    ui::SearchRow* search = panelContent()->searchRow();
    click(search->field());
    type(QStringLiteral("Stadtwerke"));
    const QString stadtwerkeFolder = qs(root / "Wohnung/Stadtwerke");
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return panelContent()->folderRows()->row(stadtwerkeFolder) != nullptr; }, 30s))
        << "the folder search did not offer Wohnung/Stadtwerke";
    screenshot("folder-search");
    click(search->clearButton());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !panelContent()->resultsBlock()->isVisible(); }, 5s));
    EXPECT_TRUE(search->text().isEmpty());

    // ---- The person makes a folder for the current account and drops the empty one for 2027 in
    // the file manager while Fildor runs: the folder search follows at once.
    const fs::path giro = root / "Finanzen/Sparkasse/Girokonto";
    fs::create_directories(giro);
    fs::remove(root / "Finanzen/Steuern/2027");
    const auto offered = [&](const QString& typed, const fs::path& folder) {
        click(search->field());
        press(Qt::Key_A, Qt::ControlModifier);
        type(typed);
        const bool found = testing::processEventsUntil(
            [&] { return panelContent()->folderRows()->row(qs(folder)) != nullptr; }, 2s);
        return found;
    };
    ASSERT_TRUE(testing::processEventsUntil([&] { return offered(QStringLiteral("Girokonto"), giro); }, 30s))
        << "the folder search never offered the folder made after the start";
    screenshot("new-folder-search");
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return !offered(QStringLiteral("2027"), root / "Finanzen/Steuern/2027"); }, 30s))
        << "the folder search still offers the removed folder";
    click(search->clearButton());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !panelContent()->resultsBlock()->isVisible(); }, 5s));

    // ---- The scanner delivers three documents.
    const fs::path outbox = home / "Scanner";
    fs::create_directories(outbox);
    testing::writePdf(outbox / "brief.pdf", {testing::textPage(kStadtwerkeLetter)});
    testing::writePdf(outbox / "scan.pdf",
                      {testing::picturePage(printedPage(kSparkasseStatement, Qt::white, 200)
                                                .convertToFormat(QImage::Format_Grayscale8))});
    ASSERT_TRUE(printedPage(kAllianzLetter, QColor(238, 234, 222), 150)
                    .save(qs(outbox / "foto.jpg"), "JPEG", 88));
    const fs::path letter = scans / "Scan_0001.pdf";
    const fs::path statement = scans / "Scan_0002.pdf";
    const fs::path photo = scans / "IMG_4711.jpg";
    deliver(outbox / "brief.pdf", letter.filename().string());
    deliver(outbox / "scan.pdf", statement.filename().string());
    deliver(outbox / "foto.jpg", photo.filename().string());
    fs::remove(outbox);
    expectDisk("delivery");

    ASSERT_TRUE(testing::processEventsUntil([&] { return ready(letter) && ready(statement) && ready(photo); },
                                            kPatience))
        << "the three cards never became ready";
    EXPECT_EQ(program->state().items().size(), 3u);
    screenshot("three-cards");
    expectDisk("analysis");

    // The proposals: a name with the letter's date and sender, and the folder the person filed such
    // letters in before among the five.
    struct Proposal {
        fs::path file;
        std::string date;
        std::string sender;
        std::string folder;
    };
    for (const Proposal& wanted : {Proposal{letter, "2026-12-14", "Stadtwerke", "Wohnung/Stadtwerke"},
                                   Proposal{statement, "2026-11-30", "Sparkasse", "Finanzen/Sparkasse"},
                                   Proposal{photo, "2026-12-02", "Allianz", "Versicherung/Allianz"}}) {
        SCOPED_TRACE(wanted.file.filename().string());
        const InboxItem* item = itemFor(wanted.file);
        ASSERT_NE(item, nullptr);
        EXPECT_NE(item->name.find(wanted.date), std::string::npos) << item->name;
        EXPECT_NE(item->name.find(wanted.sender), std::string::npos) << item->name;
        const std::vector<std::string> folders = proposedFolders(wanted.file);
        EXPECT_LE(folders.size(), 5u);
        EXPECT_NE(std::find(folders.begin(), folders.end(), wanted.folder), folders.end())
            << ::testing::PrintToString(folders);
        ReviewCard* card = cardFor(wanted.file);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->name(), QString::fromStdString(item->name));
        EXPECT_EQ(card->view()->folderRows().size(), folders.size());
    }
    // The folder made after the start is among the statement's proposals, the removed one nowhere.
    {
        const std::vector<std::string> folders = proposedFolders(statement);
        EXPECT_NE(std::find(folders.begin(), folders.end(), "Finanzen/Sparkasse/Girokonto"), folders.end())
            << ::testing::PrintToString(folders);
        for (const fs::path& file : {letter, statement, photo}) {
            const std::vector<std::string> proposed = proposedFolders(file);
            EXPECT_EQ(std::find(proposed.begin(), proposed.end(), "Finanzen/Steuern/2027"), proposed.end());
        }
    }

    // ---- The scanned statement: a click on its card, Ctrl+2 and Return file it into the second folder.
    {
        ReviewCard* card = cardFor(statement);
        ASSERT_NE(card, nullptr);
        const std::vector<FolderCandidate> folders = itemFor(statement)->folders;
        ASSERT_GE(folders.size(), 2u);
        const std::string name = itemFor(statement)->name;
        click(card->view()->thumb());
        press(Qt::Key_2, Qt::ControlModifier);
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return itemFor(statement) && itemFor(statement)->chosenFolder == folders[1].url; }, 5s))
            << "Ctrl+2 did not choose the second folder";
        EXPECT_TRUE(card->view()->folderRows()[1]->selected());
        screenshot("statement-second-folder");
        press(Qt::Key_Return);
        const fs::path filed = folders[1].url / (name + ".pdf");
        ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(filed) && !itemFor(statement); }, 30s))
            << "not filed as " << filed;
        moved(statement, filed);
        statementFiled = filed;
        EXPECT_TRUE(panelContent()->undoBanner()->isVisible());
        screenshot("statement-filed");
        expectDisk("filing the statement");
    }

    // ---- The letter: the person types a name of their own and presses Return.
    const QString typedName = QStringLiteral("Stadtwerke Abschlag Dezember 2026");
    const fs::path letterFiled = root / "Wohnung/Stadtwerke" / (typedName.toStdString() + ".pdf");
    std::chrono::steady_clock::time_point letterFiledAt;
    {
        ReviewCard* card = cardFor(letter);
        ASSERT_NE(card, nullptr);
        ASSERT_EQ(itemFor(letter)->chosenFolder, root / "Wohnung/Stadtwerke")
            << "the letter's first folder is not the one its sender's letters lie in";
        click(card->view()->nameField());
        press(Qt::Key_A, Qt::ControlModifier);
        type(typedName);
        EXPECT_EQ(card->name(), typedName);
        screenshot("letter-typed-name");
        press(Qt::Key_Return);
        ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(letterFiled) && !itemFor(letter); }, 30s))
            << "not filed as " << letterFiled;
        letterFiledAt = std::chrono::steady_clock::now();
        moved(letter, letterFiled);
        EXPECT_EQ(panelContent()->undoBanner()->text(), typedName + QStringLiteral(".pdf abgelegt"));
        screenshot("letter-filed");
        expectDisk("filing the letter");
    }

    // ---- The photo is not wanted: the discard button takes it out of the inbox, the file stays.
    {
        ReviewCard* card = cardFor(photo);
        ASSERT_NE(card, nullptr);
        click(card->view()->button(ReviewCardView::Action::discard));
        ASSERT_TRUE(testing::processEventsUntil([&] { return !itemFor(photo); }, 5s));
        screenshot("photo-discarded");
        expectDisk("discarding the photo");
    }

    // ---- Undo of the last filing, within its 10 s: the letter is back in the scan folder and inbox.
    {
        QPushButton* undo = panelContent()->undoBanner()->undoButton();
        ASSERT_TRUE(undo->isVisible());
        ASSERT_LT(std::chrono::steady_clock::now() - letterFiledAt, 10s) << "the steps before took too long";
        click(undo);
        ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(letter) && !fs::exists(letterFiled); }, 30s))
            << "the letter did not come back";
        moved(letterFiled, letter);
        ASSERT_TRUE(testing::processEventsUntil([&] { return ready(letter); }, kPatience))
            << "the letter is not back in the inbox";
        EXPECT_EQ(program->state().items().size(), 1u);
        EXPECT_FALSE(panelContent()->undoBanner()->isVisible());
        screenshot("letter-back");
        expectDisk("undo");
    }

    // ---- Search: the filed statement is found by a word of its text, as hit 1 with a snippet.
    {
        click(search->field());
        type(QStringLiteral("Kontoinhaberin"));
        const QString key = qs(statementFiled);
        ui::DocRow* row = nullptr;
        ASSERT_TRUE(testing::processEventsUntil(
            [&] {
                row = qobject_cast<ui::DocRow*>(panelContent()->documentRows()->row(key));
                return row && !row->hit().snippet.empty();
            },
            60s))
            << "the filed statement was not found";
        EXPECT_EQ(row->index(), 1);
        EXPECT_EQ(row->titleText(), QString::fromStdString(statementFiled.stem().string()));
        EXPECT_TRUE(row->snippet()->isVisible());
        EXPECT_TRUE(row->snippet()->text().contains(QStringLiteral("Kontoinhaberin"), Qt::CaseInsensitive))
            << row->snippet()->text().toStdString();
        screenshot("search-hit");
        expectDisk("search");
    }

    // ---- The letter is filed again and Fildor ends right after: what it learned is kept, and after
    // the next start the search finds the letter where it lies now.
    fs::path letterRefiled;
    {
        click(search->clearButton());
        ReviewCard* card = cardFor(letter);
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(itemFor(letter)->chosenFolder);
        const std::string name = itemFor(letter)->name;
        letterRefiled = *itemFor(letter)->chosenFolder / (name + ".pdf");
        click(card->view()->thumb());
        press(Qt::Key_Return);
        ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(letterRefiled); }, 30s))
            << "not filed as " << letterRefiled;
        moved(letter, letterRefiled);
        program.reset();
        expectDisk("quitting right after filing");
        Store learned(home / "data/Fildor/fildor.sqlite");
        const std::vector<HistoryEntry> history = learned.history();
        ASSERT_EQ(history.size(), 3u) << "a filing was not learned";
        EXPECT_EQ(history.front().folder, letterRefiled.parent_path().string());
        EXPECT_EQ(learned.previousNames(name, 5), std::vector<std::string>{name});
    }
    {
        program = std::make_unique<Program>(&picker);
        program->start();
        ui::PanelWindow& again = program->panel();
        if (!testing::processEventsUntil([&] { return again.isVisible(); }, 2s)) program->togglePanel();
        ASSERT_TRUE(testing::processEventsUntil([&] { return again.isVisible(); }, 10s));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        ui::SearchRow* field = panelContent()->searchRow();
        click(field->field());
        type(QStringLiteral("Hafenstraße"));
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return panelContent()->documentRows()->row(qs(letterRefiled)) != nullptr; }, 60s))
            << "after the restart the search did not find the letter where it was filed";
        screenshot("search-after-restart");
        expectDisk("restart");
    }

    program.reset();
    expectDisk("quitting");
}

}  // namespace
}  // namespace fildor
