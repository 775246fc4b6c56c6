// `fildor-bench quit [--docs N] [--runs N] [--at-work-ms N] [--text]`: the program itself
// (build/fildor) in a temporary home, ended by SIGTERM while N scans arrive: N scanned pages (a
// picture, no text layer, so every one is read by OCR; with `--text` letters with a text layer) are
// moved into its scan folder at once, and the signal follows `--at-work-ms` later, when the intake
// jobs are at work. Prints one line: the time from
// the signal to the end of the process (median and worst of the runs) and whether every run
// ended with status 0. Run it where the program can start: on a display (or with
// QT_QPA_PLATFORM=offscreen) and on a session bus no other Fildor uses (dbus-run-session).
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchMeasure.h"
#include "BenchOutput.h"
#include "ProgramHome.h"
#include "support/PdfFixture.h"

namespace fildor::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage = "quit [--docs N] [--runs N] [--at-work-ms N] [--text]";

// A letter as a scanner gives it: a grey picture of printed lines at 150 dpi.
QImage scannedLetter() {
    const double dotsPerInch = 150;
    QImage page(static_cast<int>(8.27 * dotsPerInch), static_cast<int>(11.69 * dotsPerInch),
                QImage::Format_Grayscale8);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(12.0 / 72.0 * dotsPerInch));
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QStringList lines{QStringLiteral("Stadtwerke Musterstadt GmbH"), QStringLiteral("Rechnung Nr. 2026-4711"),
                            QStringLiteral("Kundennummer: 4711-0815"), QStringLiteral("Datum: 14.12.2026"),
                            QStringLiteral("Strom Grundpreis und Arbeitspreis"),
                            QStringLiteral("Gesamtbetrag: 86,42 EUR")};
    int y = static_cast<int>(dotsPerInch);
    for (const QString& line : lines) {
        painter.drawText(static_cast<int>(dotsPerInch), y, line);
        y += static_cast<int>(font.pixelSize() * 1.8);
    }
    return page;
}

struct Ending {
    double ms = -1;
    bool clean = false;
};

// One run: start, let the scans arrive, SIGTERM, wait for the end.
Ending runOnce(const QProcessEnvironment& base, const fs::path& scan, int docs, int atWorkMs) {
    const ProgramHome home = makeProgramHome("quit");
    const fs::path staging = home.folder / "Scanner";
    fs::create_directories(staging);
    for (int n = 1; n <= docs; ++n) fs::copy_file(scan, staging / ("Scan_" + std::to_string(n) + ".pdf"));

    QProcess program;
    program.setProcessEnvironment(programEnvironment(base, home));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(FILDOR_PROGRAM), {});
    Ending ending;
    if (program.waitForStarted(10000)) {
        // Started: its database exists, and its watch is set up a moment later.
        const double started = monotonicMs();
        while (!fs::exists(home.database()) && monotonicMs() - started < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int n = 1; n <= docs; ++n) {
            const std::string name = "Scan_" + std::to_string(n) + ".pdf";
            fs::rename(staging / name, home.scans() / name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(atWorkMs));
        const double signalled = monotonicMs();
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        if (program.waitForFinished(30000)) {
            ending.ms = monotonicMs() - signalled;
            ending.clean = program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
        } else {
            program.kill();
            program.waitForFinished(5000);
        }
    }
    std::error_code ignored;
    fs::remove_all(home.folder, ignored);
    return ending;
}

int run(const std::vector<std::string>& args) {
    int docs = 200;
    int runs = 3;
    int atWorkMs = 3000;
    bool text = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == "--docs" && value) {
            docs = wholeNumber(args[++i], "--docs", 1);
        } else if (args[i] == "--runs" && value) {
            runs = wholeNumber(args[++i], "--runs", 1);
        } else if (args[i] == "--at-work-ms" && value) {
            atWorkMs = wholeNumber(args[++i], "--at-work-ms", 0);
        } else if (args[i] == "--text") {
            text = true;
        } else {
            throw UsageError("unknown argument " + args[i]);
        }
    }
    // The program gets the caller's display and bus; this tool draws its scan off screen.
    const QProcessEnvironment base = QProcessEnvironment::systemEnvironment();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "fildor-bench";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);

    char pattern[] = "/tmp/fildor-bench-scan-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    const fs::path scan = fs::path(pattern) / "scan.pdf";
    if (text) {
        testing::writePdf(scan, {testing::textPage({"Stadtwerke Musterstadt GmbH", "Rechnung Nr. 2026-4711",
                                                    "Kundennummer: 4711-0815", "Datum: 14.12.2026",
                                                    "Strom Grundpreis und Arbeitspreis", "Gesamtbetrag: 86,42 EUR"})});
    } else {
        testing::writePdf(scan, {testing::picturePage(scannedLetter())});
    }

    std::vector<double> times;
    bool clean = true;
    for (int n = 0; n < runs; ++n) {
        const Ending ending = runOnce(base, scan, docs, atWorkMs);
        if (ending.ms < 0) {
            clean = false;
            continue;
        }
        times.push_back(ending.ms);
        clean = clean && ending.clean;
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    std::sort(times.begin(), times.end());
    nlohmann::ordered_json line{{"bench", "quit"},
                                {"docs", docs},
                                {"runs", runs},
                                {"at_work_ms", atWorkMs},
                                {"pages", text ? "text" : "scanned"},
                                {"term_to_exit_ms_median", times.empty() ? -1.0 : times[times.size() / 2]},
                                {"term_to_exit_ms_max", times.empty() ? -1.0 : times.back()},
                                {"ended", static_cast<int>(times.size())},
                                {"clean", clean && static_cast<int>(times.size()) == runs}};
    printOrderedLine(line);
    return clean ? 0 : 1;
}

const bool registered = registerCommand("quit", kUsage, run);

}  // namespace
}  // namespace fildor::bench
