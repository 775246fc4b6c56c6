// `fildor-bench ui-intake [--docs N] [--panel shown|hidden]`: the whole program as main wires it
// (tray icon or panel window, cards, the real state and pipeline with the rule engine) on the
// display it is given (off screen without one), with N small text PDFs moved into the watched scan
// folder at once. Settings, database and folders live in a temporary home.
// Prints one line: time from the move to the first and to the last proposal (every item ready),
// peak memory (VmHWM) and the memory once all are proposed, the highest thread and open-file counts
// during the intake, and, with the panel shown, how long a press of the shortcut takes to show the
// panel (the toggle posted to the main thread as the key grab's event is → the panel painted),
// measured over and over while the intake runs. At the end the panel is shown and its list is
// scrolled by wheel steps: the time from one step to the list painted anew.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchMeasure.h"
#include "BenchOutput.h"
#include "ProcessFigures.h"
#include "fildor/Program.h"
#include "support/PdfFixture.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelWindow.h"
#include "ui/tray/TrayIcon.h"

namespace fildor::bench {
namespace {

constexpr const char* kUsage = "ui-intake [--docs N] [--panel shown|hidden]";
// How long the panel stays shown between two measured presses, and hidden before the next one
// (past the panel's reopen guard).
constexpr int kShownMs = 700;
constexpr int kHiddenMs = 350;
constexpr int kScrollSteps = 12;
constexpr int kLimitMs = 300'000;

double largest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

nlohmann::json orNull(const std::vector<double>& values, double value) {
    return values.empty() ? nlohmann::json() : nlohmann::json(value);
}

// Counts the paints of every widget inside one window.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget& window) : window_(window) {}
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == &window_ || window_.isAncestorOf(widget)) ++paints;
        return false;
    }

private:
    QWidget& window_;
};

// A one-page letter of about 4 KB with a text layer.
std::vector<testing::PdfPage> letter(int number) {
    const std::string n = std::to_string(number);
    std::vector<std::string> lines{"Stadtwerke Beispiel GmbH", "Musterstraße " + n + ", 12345 Beispielstadt",
                                   "Rechnung Nr. " + n, "Kundennummer: 55" + n, "Datum: 14.03.2025",
                                   "Für den Abrechnungszeitraum Februar berechnen wir Ihnen:"};
    for (int row = 1; row <= 40; ++row)
        lines.push_back("Position " + std::to_string(row) + ": Strom Grundpreis und Arbeitspreis, Zählerstand " +
                        std::to_string(1000 + row * number % 9000) + " kWh");
    lines.push_back("Gesamtbetrag: " + n + ",42 EUR");
    lines.push_back("Bitte überweisen Sie den Betrag bis zum 31.03.2025. Mit freundlichen Grüßen");
    return {testing::textPage(std::move(lines))};
}

int fail(const std::string& what) {
    printLine({{"bench", "ui-intake"}, {"error", what}});
    return 1;
}

int run(const std::vector<std::string>& args) {
    int docs = 100;
    bool showPanel = true;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
        if (args[i] == "--docs") {
            docs = wholeNumber(args[i + 1], args[i], 1);
        } else if (args[i] == "--panel" && (args[i + 1] == "shown" || args[i + 1] == "hidden")) {
            showPanel = args[i + 1] == "shown";
        } else {
            throw UsageError("unknown argument " + args[i] + " " + args[i + 1]);
        }
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    char pattern[] = "/tmp/fildor-bench-ui-intake-XXXXXX";
    if (!::mkdtemp(pattern)) return fail("no temporary folder");
    const std::filesystem::path home = pattern;
    useTemporaryHome(home, {"Strom", "Telefon", "Versicherung", "Steuern"});
    const auto staging = home / "staging";
    std::filesystem::create_directories(staging);
    for (int n = 1; n <= docs; ++n) testing::writePdf(staging / ("scan" + std::to_string(n) + ".pdf"), letter(n));

    int argc = 1;
    char name[] = "fildor";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    nlohmann::ordered_json line{{"bench", "ui-intake"}, {"docs", docs}, {"panel", showPanel ? "shown" : "hidden"}};
    bool complete = false;
    {
        Program program;
        program.start();
        AppState& state = program.state();
        ui::PanelWindow& panel = program.panel();
        PaintWatch paints(panel);
        application.installEventFilter(&paints);
        // The launch work (notifications, roots, the scan-folder watch) done, the panel hidden.
        runEventsUntil([] { return false; }, 500);
        if (panel.isVisible()) panel.hide();
        runEventsUntil([] { return false; }, 400);

        double firstReady = -1;
        double allReady = -1;
        QElapsedTimer sinceMove;
        QObject::connect(&state, &AppState::itemsChanged, [&] {
            if (allReady >= 0) return;
            std::size_t ready = 0;
            for (const InboxItem& item : state.items())
                if (item.status == ItemStatus::ready()) ++ready;
            const double ms = static_cast<double>(sinceMove.nsecsElapsed()) / 1e6;
            if (ready > 0 && firstReady < 0) firstReady = ms;
            if (ready == static_cast<std::size_t>(docs)) allReady = ms;
        });
        auto proposed = [&] { return allReady >= 0; };

        PeakSampler sampler;
        sinceMove.start();
        // All at once, from another thread (the copying is not the program's work): each file is
        // written beside the folder and renamed in, as a scanner's upload finishes.
        std::thread mover([&] {
            for (int n = 1; n <= docs; ++n) {
                const std::string file = "scan" + std::to_string(n) + ".pdf";
                std::filesystem::copy_file(staging / file, home / ("tmp-" + file));
                std::filesystem::rename(home / ("tmp-" + file), home / "Scans" / file);
            }
        });

        // The shortcut pressed again and again while the intake runs: each press shows the hidden
        // panel; it stays a moment, then goes.
        std::vector<double> shows;
        if (showPanel) {
            while (!proposed() && sinceMove.elapsed() < kLimitMs) {
                const int before = paints.paints;
                QElapsedTimer pressed;
                pressed.start();
                QMetaObject::invokeMethod(&program, [&program] { program.togglePanel(); }, Qt::QueuedConnection);
                if (!runEventsUntil([&] { return panel.isVisible() && paints.paints > before; }, kLimitMs)) break;
                shows.push_back(static_cast<double>(pressed.nsecsElapsed()) / 1e6);
                if (runEventsUntil(proposed, kShownMs)) break;
                program.togglePanel();
                runEventsUntil(proposed, kHiddenMs);
            }
        }
        runEventsUntil(proposed, std::max<int>(0, kLimitMs - static_cast<int>(sinceMove.elapsed())));
        mover.join();
        sampler.stop();
        complete = proposed();
        const double rssAfter = residentMb();

        // Scrolling the shown list, one wheel step at a time, from the top.
        std::vector<double> steps;
        auto* content = panel.findChild<ui::PanelContent*>();
        if (complete && content) {
            // Shown anew only past the reopen guard, and drawn once before the first step: a window
            // hidden and shown again at once may not be on screen yet.
            if (!panel.isVisible()) {
                runEventsUntil([] { return false; }, kHiddenMs);
                program.togglePanel();
            }
            const int before = paints.paints;
            panel.update();
            runEventsUntil([&] { return paints.paints > before; }, 5000);
            runEventsUntil([] { return false; }, 300);
            QScrollArea* scroll = content->scrollArea();
            QWidget* viewport = scroll->viewport();
            const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
            for (int n = 0; n < kScrollSteps && scroll->verticalScrollBar()->value() < scroll->verticalScrollBar()->maximum();
                 ++n) {
                runEventsUntil([] { return false; }, 30);
                const int before = paints.paints;
                const int value = scroll->verticalScrollBar()->value();
                QElapsedTimer timer;
                timer.start();
                QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(viewport, &wheel);
                if (scroll->verticalScrollBar()->value() == value) break;
                runEventsUntil([&] { return paints.paints > before; }, 5000);
                steps.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
        }

        line["tray_host"] = ui::TrayIcon::isSystemTrayAvailable();
        line["first_ready_ms"] = firstReady;
        line["all_ready_ms"] = allReady;
        line["peak_rss_mb"] = peakResidentMb();
        line["rss_after_mb"] = rssAfter;
        line["threads_peak"] = sampler.peakThreads();
        line["open_files_peak"] = sampler.peakOpenFiles();
        line["panel_shows"] = shows.size();
        line["panel_show_ms_median"] = orNull(shows, median(shows));
        line["panel_show_ms_max"] = orNull(shows, largest(shows));
        line["scroll_steps"] = steps.size();
        line["scroll_step_ms_median"] = orNull(steps, median(steps));
        line["scroll_step_ms_max"] = orNull(steps, largest(steps));
        line["complete"] = complete;
        application.removeEventFilter(&paints);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    printOrderedLine(line);
    return complete ? 0 : 1;
}

const bool registered = registerCommand("ui-intake", kUsage, run);

}  // namespace
}  // namespace fildor::bench
