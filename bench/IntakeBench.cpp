// `fildor-bench intake [--docs N] [--threads N]`: N two-page text PDFs copied into a watched scan
// folder at once, taken in by the real application state (inotify watcher, settle polls, intake
// jobs, the pipeline with the rule engine) until every item is ready. Prints one line: time from
// the copy to the first and the last ready item, peak memory, and the main thread's longest
// lateness, measured by a 5 ms timer that records how late it fires, and the CPU time the main
// thread used from the copy on (what it did itself, as opposed to waiting for a core).
// Moves use a plain rename and notifications go nowhere: neither is part of what is measured.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "app/AppState.h"
#include "app/ModelBackends.h"
#include "app/QtTimers.h"
#include "core/AppError.h"
#include "platform/FSWatcher.h"
#include "support/PdfFixture.h"

namespace fildor::bench {
namespace {

constexpr const char* kUsage = "intake [--docs N]";

class NoSecrets final : public SecretStore {
public:
    std::string get(const std::string&) override { return {}; }
    bool set(const std::string&, const std::string&) override { return false; }
};

class RenameMover final : public FileMover {
public:
    void move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (std::filesystem::exists(to)) throw AppError("Fildor", 17, "Am Ziel liegt bereits eine Datei.");
        std::filesystem::rename(from, to);
    }
};

class SilentNotifier final : public Notifier {
public:
    void setup() override {}
    void ready(const std::string&, const std::filesystem::path&) override {}
    void filed(const std::string&, const std::string&, const std::filesystem::path&) override {}
    void setResponseHandler(ResponseHandler) override {}
};

class NoMail final : public MailComposer {
public:
    void compose(const std::optional<std::string>&, const std::string&,
                 const std::vector<std::filesystem::path>&) override {}
};

class NoDesktop final : public DesktopActions {
public:
    void open(const std::filesystem::path&) override {}
    void reveal(const std::filesystem::path&) override {}
};

class NoContacts final : public AddressBook {
public:
    std::vector<std::string> emailsForOrganization(std::string_view) override { return {}; }
    std::vector<std::string> emailsMatchingName(std::string_view) override { return {}; }
};

class NoAnswers final : public AnswerBackends {
public:
    std::string openAI(const std::string&, const std::string&, std::string_view, std::string_view,
                       std::stop_token) override {
        throw AppError::cancelled();
    }
    std::string local(std::string_view, std::string_view, std::stop_token) override { throw AppError::cancelled(); }
};

std::vector<testing::PdfPage> letterPages(int number) {
    const std::string n = std::to_string(number);
    return {testing::textPage({"Stadtwerke Beispiel GmbH", "Musterstraße " + n + ", 12345 Beispielstadt",
                               "Rechnung Nr. " + n, "Kundennummer: 55" + n, "Datum: 14.03.2025",
                               "Für den Abrechnungszeitraum Februar berechnen wir Ihnen:",
                               "Strom Grundpreis und Arbeitspreis", "Gesamtbetrag: " + n + ",42 EUR"}),
            testing::textPage({"Seite 2", "Bitte überweisen Sie den Betrag bis zum 31.03.2025.",
                               "Mit freundlichen Grüßen", "Ihre Stadtwerke Beispiel"})};
}

// Times every event the main thread handles: the longest one is the longest time the main thread
// was busy with one thing (its wall time, so a preemption inside it counts too).
class TimedApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    double longestMs = 0;

    bool notify(QObject* receiver, QEvent* event) override {
        QElapsedTimer timer;
        timer.start();
        const bool handled = QCoreApplication::notify(receiver, event);
        longestMs = std::max(longestMs, static_cast<double>(timer.nsecsElapsed()) / 1e6);
        return handled;
    }
};

double mainThreadCpuMs() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int run(const std::vector<std::string>& args) {
    int docs = 100;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--docs" && i + 1 < args.size()) {
            docs = std::stoi(args[++i]);
        } else {
            std::cerr << "usage: fildor-bench " << kUsage << "\n";
            return 2;
        }
    }

    int argc = 1;
    char name[] = "fildor-bench";
    char* argv[] = {name, nullptr};
    TimedApplication application(argc, argv);

    char pattern[] = "/tmp/fildor-bench-intake-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path work = pattern;
    const auto scan = work / "Scans";
    const auto staging = work / "staging";
    std::filesystem::create_directories(staging);
    for (int n = 1; n <= docs; ++n)
        testing::writePdf(staging / ("scan" + std::to_string(n) + ".pdf"), letterPages(n));

    int status = 0;
    {
        NoSecrets secrets;
        AppSettings settings(work / "settings.json", secrets, work.string());
        settings.setScanFolder(scan.string());
        settings.setLocalEngine("rules");
        Store store(work / "fildor.sqlite");
        FolderIndex index;
        ModelBackends backends(nullptr);
        Pipeline pipeline(index, store, backends);
        RenameMover mover;
        SilentNotifier notifier;
        NoMail mail;
        NoDesktop desktop;
        NoContacts contacts;
        NoAnswers answers;
        QtTimers timers;
        AppState state(AppStateServices{settings, store, index, pipeline, mover, notifier, mail, contacts, desktop,
                                        answers, timers, Clock::system(), FSWatcher::factory()});
        state.start();

        // The main thread's lateness: a 5 ms timer that notes how much later than due it fires.
        QElapsedTimer clock;
        clock.start();
        qint64 due = 5;
        qint64 worstLateness = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worstLateness = std::max(worstLateness, now - due);
            due = now + 5;
        });

        double cpuAtCopy = 0;
        double firstReady = -1;
        double lastReady = -1;
        QElapsedTimer sinceCopy;
        QObject::connect(&state, &AppState::itemsChanged, [&] {
            std::size_t ready = 0;
            for (const InboxItem& item : state.items())
                if (item.status == ItemStatus::ready()) ++ready;
            const double ms = static_cast<double>(sinceCopy.nsecsElapsed()) / 1e6;
            if (ready > 0 && firstReady < 0) firstReady = ms;
            if (ready == static_cast<std::size_t>(docs) && lastReady < 0) {
                lastReady = ms;
                QCoreApplication::quit();
            }
        });
        std::thread copier;
        QTimer::singleShot(100, [&] {
            // All at once, from another thread (the copying is not the program's work): each file
            // is written beside the folder and renamed in, as a scanner's upload finishes.
            sinceCopy.start();
            cpuAtCopy = mainThreadCpuMs();
            due = clock.elapsed() + 5;
            probe.start();
            copier = std::thread([&] {
                for (int n = 1; n <= docs; ++n) {
                    const std::string file = "scan" + std::to_string(n) + ".pdf";
                    std::filesystem::copy_file(staging / file, work / ("tmp-" + file));
                    std::filesystem::rename(work / ("tmp-" + file), scan / file);
                }
            });
        });
        QTimer::singleShot(150, [&] { application.longestMs = 0; });
        QTimer::singleShot(120'000, [&] {
            status = 1;
            QCoreApplication::quit();
        });
        application.exec();
        probe.stop();
        if (copier.joinable()) copier.join();
        const double mainCpu = mainThreadCpuMs() - cpuAtCopy;
        const double longestEvent = application.longestMs;

        nlohmann::ordered_json line{{"bench", "intake"},
                                    {"docs", docs},
                                    {"first_ready_ms", firstReady},
                                    {"last_ready_ms", lastReady},
                                    {"peak_rss_mb", static_cast<double>(peakKilobytes()) / 1024.0},
                                    {"main_thread_max_lateness_ms", worstLateness},
                                    {"main_thread_cpu_ms", mainCpu},
                                    {"main_thread_longest_event_ms", longestEvent},
                                    {"complete", status == 0}};
        std::cout << line.dump() << std::endl;
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    return status;
}

const bool registered = registerCommand("intake", kUsage, run);

}  // namespace
}  // namespace fildor::bench
