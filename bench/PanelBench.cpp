// `fildor-bench ui [--runs N] [--db FILE [--uncached]]`: the program's windows, measured on the
// display it is given (off screen without one; for the tray through a tray host, run it under
// tests/desktop/with-tray-host). Prints one line: from the start of a fresh process to the tray
// icon shown (the panel where no tray exists), from a tray click to the panel painted with 20 inbox
// items and 5 recent filings, the time to apply one change of an item to the shown card list, each
// the median of N runs, and the idle program's memory (resident, no model loaded). Folders live in
// a temporary home; its database starts as a copy of FILE when one is given (`bench-search --docs
// 100000 --db FILE` makes a large one), with `--uncached` dropped from the page cache before each
// start.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchMeasure.h"
#include "BenchOutput.h"
#include "ProcessFigures.h"
#include "fildor/Program.h"
#include "support/PdfFixture.h"
#include "ui/panel/PanelWindow.h"
#include "ui/tray/TrayIcon.h"

namespace fildor::bench {
namespace {

constexpr const char* kUsage = "ui [--runs N] [--db FILE [--uncached]]";

// Counts the paints of one window.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Asks the kernel to drop the file's cached pages, so that the next start reads it from the disk.
void dropFromCache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::vector<testing::PdfPage> letter(int number) {
    const std::string n = std::to_string(number);
    return {testing::textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. " + n, "Kundennummer: 55" + n,
                               "Datum: 14.03.2025", "Strom Grundpreis und Arbeitspreis", "Gesamtbetrag: " + n + ",42 EUR"})};
}

// The child: one start, measured from the parent's spawn by the shared monotonic clock.
int startOnce() {
    int argc = 1;
    char name[] = "fildor";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Program program;
    program.start();
    const bool tray = ui::TrayIcon::isSystemTrayAvailable();
    runEventsUntil([&] { return tray ? program.tray()->isVisible() : program.panel().isVisible(); }, 10000);
    runEventsUntil([] { return false; }, 0);
    const double shown = monotonicMs();
    // Idle: the launch work done, nothing in the inbox.
    runEventsUntil([] { return false; }, 1500);
    printLine({{"shown_at_ms", shown}, {"tray", tray}, {"rss_mb", residentMb()}});
    return 0;
}

int fail(const std::string& what) {
    printLine({{"bench", "ui"}, {"error", what}});
    return 1;
}

int run(const std::vector<std::string>& args) {
    int runs = 7;
    bool child = false;
    std::filesystem::path database;
    bool uncached = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size()) {
            runs = std::max(1, std::stoi(args[++i]));
        } else if (args[i] == "--db" && i + 1 < args.size()) {
            database = args[++i];
        } else if (args[i] == "--uncached") {
            uncached = true;
        } else if (args[i] == "--start-once") {
            child = true;
        } else {
            std::cerr << "usage: fildor-bench " << kUsage << "\n";
            return 2;
        }
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (child) return startOnce();

    char pattern[] = "/tmp/fildor-bench-ui-XXXXXX";
    if (!::mkdtemp(pattern)) return fail("no temporary folder");
    const std::filesystem::path home = pattern;
    useTemporaryHome(home, {"Strom"});
    const std::filesystem::path storeFile = home / "data" / "Fildor" / "fildor.sqlite";
    if (!database.empty()) {
        std::error_code error;
        std::filesystem::create_directories(storeFile.parent_path(), error);
        std::filesystem::copy_file(database, storeFile, error);
        if (error) return fail("the database could not be copied: " + error.message());
    }

    // Start to tray: fresh processes of this tool, each a whole program start.
    std::vector<double> starts;
    std::vector<double> memory;
    bool tray = false;
    for (int n = 0; n < runs; ++n) {
        if (uncached) {
            for (const char* suffix : {"", "-wal"}) dropFromCache(storeFile.string() + suffix);
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const double spawned = monotonicMs();
        process.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(), {QStringLiteral("ui"), QStringLiteral("--start-once")});
        if (!process.waitForFinished(30000)) return fail("a start did not end");
        const auto line = nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
        if (!line.is_object()) return fail("a start reported nothing");
        starts.push_back(line["shown_at_ms"].get<double>() - spawned);
        memory.push_back(line["rss_mb"].get<double>());
        tray = line["tray"].get<bool>();
    }

    int argc = 1;
    char name[] = "fildor";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    double panelMs = 0;
    double reportMs = 0;
    {
        Program program;
        program.start();
        AppState& state = program.state();
        runEventsUntil([] { return false; }, 200);

        // 25 documents in, 5 filed: 20 stay in the inbox, 5 are recent.
        const auto staging = home / "staging";
        std::filesystem::create_directories(staging);
        for (int n = 1; n <= 25; ++n) {
            const auto file = staging / ("Scan " + std::to_string(n) + ".pdf");
            testing::writePdf(file, letter(n));
            state.ingest(file);
        }
        auto allReady = [&] {
            return std::all_of(state.items().begin(), state.items().end(),
                               [](const InboxItem& item) { return item.status == ItemStatus::ready(); });
        };
        if (!runEventsUntil(allReady, 60000)) return fail("the documents did not get ready");
        for (int n = 0; n < 5; ++n) {
            const InboxItem& item = state.items()[static_cast<std::size_t>(n)];
            state.file(item.id, item.name + " " + std::to_string(n + 1), home / "Ablage" / "Strom");
        }
        if (!runEventsUntil([&] { return state.items().size() == 20 && state.recent().size() == 5; }, 30000))
            return fail("the filings did not complete: " + std::to_string(state.items().size()) + " items, " +
                        std::to_string(state.recent().size()) + " recent" +
                        (state.items().empty() ? std::string() : ", first " + state.items().front().status.label()));

        PaintWatch watch;
        ui::PanelWindow& panel = program.panel();
        panel.installEventFilter(&watch);
        if (panel.isVisible()) panel.hide();
        std::vector<double> shown;
        for (int n = 0; n < runs; ++n) {
            runEventsUntil([] { return false; }, 350);  // past the reopen guard
            const int before = watch.paints;
            QElapsedTimer timer;
            timer.start();
            program.togglePanel();
            runEventsUntil([&] { return watch.paints > before; }, 5000);
            shown.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            panel.hide();
        }
        panelMs = median(shown);

        // One change on a shown list (a new name, as a report brings): the item's card follows it in
        // place and is drawn again; the other cards are left alone.
        panel.showAt(std::nullopt);
        runEventsUntil([] { return false; }, 200);
        const QUuid first = state.items().front().id;
        const std::string name = state.items().front().name;
        std::vector<double> applied;
        for (int n = 0; n < runs * 3; ++n) {
            runEventsUntil([] { return false; }, 20);
            QElapsedTimer timer;
            timer.start();
            state.setName(first, name + (n % 2 ? "" : " neu"));
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            applied.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        reportMs = median(applied);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);

    printLine({{"bench", "ui"},
               {"runs", runs},
               {"database", database.empty() ? "" : database.string()},
               {"uncached", uncached},
               {"tray_host", tray},
               {"start_to_tray_ms", median(starts)},
               {"panel_painted_ms", panelMs},
               {"items", 20},
               {"recent", 5},
               {"report_applied_ms", reportMs},
               {"idle_rss_mb", median(memory)}});
    return 0;
}

const bool registered = registerCommand("ui", kUsage, run);

}  // namespace
}  // namespace fildor::bench
