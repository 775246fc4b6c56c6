/*
 * Supplies the letters, folders and earlier filings the tests begin with, and carries out the
 * steps of a person at the desktop. SetUp claims the notification service before a program is
 * started, and the steps then work on the process that startProgram returns. Waiting goes through
 * processEventsUntil, so that the recorder, which lives in this same process, can answer the
 * program's calls meanwhile.
 */
#include "endtoend/Person.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <cmath>
#include <csignal>
#include <random>

#include "support/PdfFixture.h"
#include "support/QtEventLoop.h"

namespace fildor::endtoend {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeLetter(const fs::path& file, const std::string& sender, int number, std::size_t padding) {
    const bool telekom = sender == kTelekom;
    // Runs from 10 to 27, so it has two digits and is a valid day in March for any number from 0
    // up; letter 20 is dated the 12th.
    const std::string day = std::to_string(10 + number % 18);
    std::vector<testing::PdfPage> pages{testing::textPage({
        sender,
        telekom ? "Landgrabenweg 151, 53227 Bonn" : "Am Wasserwerk 3, 12345 Musterstadt",
        "Rechnung Nr. " + std::to_string(2025000 + number),
        "Datum: " + day + ".03.2025",
        "Kundennummer: " + std::to_string(4711000 + number),
        telekom ? "Ihre Telefonrechnung für März" : "Ihre Stromrechnung für März",
        "Rechnungsbetrag: " + std::to_string(30 + number) + ",95 EUR",
    })};
    if (padding > 0) {
        // One byte per pixel in a square, rounded up: 8 MiB, or 8388608 bytes, gives a side of
        // 2897 and 8392609 pixels.
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(padding))));
        QImage noise(side, side, QImage::Format_Grayscale8);
        // Seeded with the letter's number, so the same letter gets the same noise on each run and
        // different letters differ. Noise hardly compresses, which keeps the file large.
        std::mt19937 random(static_cast<unsigned>(number));
        for (int y = 0; y < side; ++y) {
            uchar* row = noise.scanLine(y);
            for (int x = 0; x < side; ++x) row[x] = static_cast<uchar>(random());
        }
        pages.push_back(testing::picturePage(noise));
    }
    // Written beside the scan folder's parent and renamed in, so the watch sees only whole files.
    const fs::path partial = file.parent_path().parent_path() / ("." + file.filename().string());
    testing::writePdf(partial, pages);
    // The rename needs both folders on one file system; across two it would throw.
    fs::rename(partial, file);
}

std::vector<std::string> treeFolders() {
    return {"Wohnung/Strom",    "Wohnung/Miete",      "Wohnung/Wasser",     "Telefon/Telekom", "Telefon/Handy",
            "Auto/Versicherung", "Auto/Werkstatt",    "Gesundheit/Arzt",   "Gesundheit/Apotheke",
            "Steuern/2024",     "Steuern/2025",       "Bank/Girokonto",     "Arbeit/Gehalt"};
}

// Each folder named here also appears in treeFolders(), so the two lists have to be changed
// together.
std::vector<EarlierFiling> earlierFilings() {
    return {
        {"Wohnung/Strom", "2024-11-14 Stadtwerke Musterstadt Rechnung.pdf", "Stadtwerke Musterstadt", "Rechnung"},
        {"Wohnung/Strom", "2024-12-12 Stadtwerke Musterstadt Rechnung.pdf", "Stadtwerke Musterstadt", "Rechnung"},
        {"Wohnung/Strom", "2025-01-15 Stadtwerke Musterstadt Rechnung.pdf", "Stadtwerke Musterstadt", "Rechnung"},
        {"Telefon/Telekom", "2024-12-05 Telekom Rechnung.pdf", "Telekom", "Rechnung"},
        {"Telefon/Telekom", "2025-01-05 Telekom Rechnung.pdf", "Telekom", "Rechnung"},
        {"Wohnung/Miete", "2025-01-01 Hausverwaltung Mietvertrag.pdf", "Hausverwaltung", "Vertrag"},
        {"Auto/Versicherung", "2025-01-02 HUK Beitragsrechnung.pdf", "HUK", "Beitragsrechnung"},
        {"Gesundheit/Arzt", "2024-10-20 Praxis Dr. Weber Rechnung.pdf", "Praxis Dr. Weber", "Rechnung"},
        {"Bank/Girokonto", "2025-01-31 Sparkasse Kontoauszug.pdf", "Sparkasse", "Kontoauszug"},
    };
}

void PersonAtTheDesktop::SetUp() {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no session bus";
    notifications = std::make_unique<NotificationRecorder>();
    ASSERT_TRUE(notifications->registered()) << "org.freedesktop.Notifications is taken on this bus";
    // A name already taken would satisfy the wait in startProgram at once, before the program
    // under test was ready.
    ASSERT_FALSE(busNameTaken()) << "another Fildor runs on this bus";
}

// Destroying the recorder gives up the service name, which the next test's SetUp has to claim
// again.
void PersonAtTheDesktop::TearDown() { notifications.reset(); }

bool PersonAtTheDesktop::busNameTaken() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("de.korvanteum.fildor"));
}

std::unique_ptr<QProcess> PersonAtTheDesktop::startProgram(FildorHome& home) {
    auto program = home.start();
    // A failed wait is recorded but the process is still returned, so callers check its state
    // themselves.
    EXPECT_TRUE(testing::processEventsUntil([] { return busNameTaken(); }, 30s)) << "the program never took its name";
    const qint64 pid = program->processId();
    EXPECT_TRUE(testing::processEventsUntil([&] { return trayIcon(pid).has_value(); }, 15s))
        << "the tray icon never showed";
    return program;
}

void PersonAtTheDesktop::kill(QProcess& program) {
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    // Waiting lets QProcess notice the death, so that state() and exitStatus() are up to date for
    // the caller.
    program.waitForFinished(10000);
}

namespace {

// The panel: the program's window "Fildor" as wide as the panel (the tray icon bears the name too).
std::vector<XWindow> panels(const QProcess& program) {
    std::vector<XWindow> found;
    for (const XWindow& window : visibleWindows(program.processId(), QStringLiteral("Fildor"))) {
        if (window.geometry.width() >= 200) found.push_back(window);
    }
    return found;
}

}  // namespace

bool PersonAtTheDesktop::panelShown(const QProcess& program) const { return !panels(program).empty(); }

bool PersonAtTheDesktop::panelFocused(const QProcess& program) const {
    // The focused window must be one of this program's panels; with no focus at all the answer is
    // false.
    const auto focus = focusedWindow();
    if (!focus) return false;
    for (const XWindow& window : panels(program)) {
        if (window.id == *focus) return true;
    }
    return false;
}

bool PersonAtTheDesktop::openPanelWithShortcut(const QProcess& program) {
    if (!pressKeys(QStringLiteral("ctrl+alt+a"))) return false;
    // Shown alone is not enough: the key presses that follow go to whichever window has the focus.
    return testing::processEventsUntil([&] { return panelShown(program) && panelFocused(program); }, 10s);
}

void PersonAtTheDesktop::picture(const std::string& step) {
    // Let the program paint what it just changed before the picture is taken.
    testing::processEventsUntil([] { return false; }, 300ms);
    char number[16];
    // The counter grows with each picture of a test, so the names sort in the order taken: prefix
    // "kill-copy-" and step "inbox-full" give "endtoend-kill-copy-01-inbox-full" for the first.
    std::snprintf(number, sizeof number, "%02d", ++pictureNumber_);
    const std::string name = "endtoend-" + picturePrefix + number + "-" + step;
    const QString path = screenshot(QString::fromStdString(name));
    EXPECT_FALSE(path.isEmpty()) << "no picture of " << step;
    pictures.push_back(path.toStdString());
}

}  // namespace fildor::endtoend
