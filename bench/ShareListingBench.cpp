// `fildor-bench share-listing [--files N] [--rounds N] [--waiting] [--mount plain|bindfs]`: what one
// listing round of a scan
// folder on a network or FUSE file system costs, with N files in the folder (present at start, as a
// share full of old scans is; with `--waiting`, come after the start and taken in, each with a card
// waiting in the inbox). The scan-folder watch runs as the program has it, on a local temporary
// folder whose file-system type is given as FUSE, or with `--mount` on a real FUSE mount of one:
// `plain` passes no inode numbers (libfuse's defaults: every listed entry has the same number, and
// stat gives the node id), `bindfs` passes them on. Its timers are fired by the benchmark, one
// listing after another. Prints one line: the time to mark the folder at start, the listing on
// its worker alone, and per round (the listing handed to the main thread and compared with what
// the watch knows) the wall time and the main thread's CPU time, median and worst; whether a file
// added before the last round was found by it, and the process's CPU time per round (workers
// included: the cost of an idle program, in ticks of 10 ms a minute at one listing every 3 s).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include <linux/magic.h>
#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchOutput.h"
#include "app/AppSettings.h"
#include "app/Background.h"
#include "app/ScanWatch.h"
#include "app/SecretStore.h"
#include "app/ShareListing.h"
#include "support/FuseMount.h"
#include "support/TemporaryFolder.h"

namespace fildor::bench {
namespace {

using Steady = std::chrono::steady_clock;

constexpr const char* kUsage = "share-listing [--files N] [--rounds N] [--waiting] [--mount plain|bindfs]";

class NoSecrets final : public SecretStore {
public:
    std::string get(const std::string&) override { return {}; }
    bool set(const std::string&, const std::string&) override { return false; }
};

class SilentWatcher final : public ChangeWatcher {
public:
    void stop() override {}
    bool limitReached() const override { return false; }
};

// Timers that fire only when the benchmark says so; notes when the next listing was scheduled.
class FiredTimers final : public MainTimers {
public:
    explicit FiredTimers(std::chrono::nanoseconds listing) : listing_(listing) {}
    bool listingScheduled = false;

    Id after(std::chrono::nanoseconds delay, std::function<void()> action) override {
        if (delay == listing_) listingScheduled = true;
        timers_[next_] = std::move(action);
        return next_++;
    }
    void cancel(Id id) override { timers_.erase(id); }
    std::chrono::nanoseconds now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void fireAll() {
        auto due = std::move(timers_);
        timers_.clear();
        for (auto& [id, action] : due) action();
    }

private:
    std::chrono::nanoseconds listing_;
    Id next_ = 1;
    std::map<Id, std::function<void()>> timers_;
};

double threadCpuMs() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double processCpuMs() {
    timespec time{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return time.tv_sec * 1000.0 + time.tv_nsec / 1e6;
}

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

int run(const std::vector<std::string>& args) {
    int files = 1000;
    int rounds = 20;
    bool waiting = false;
    std::string mount;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--files" && i + 1 < args.size()) {
            files = wholeNumber(args[++i], "--files", 1);
        } else if (args[i] == "--rounds" && i + 1 < args.size()) {
            rounds = wholeNumber(args[++i], "--rounds", 1);
        } else if (args[i] == "--waiting") {
            waiting = true;
        } else if (args[i] == "--mount" && i + 1 < args.size() && (args[i + 1] == "plain" || args[i + 1] == "bindfs")) {
            mount = args[++i];
        } else {
            throw UsageError("unknown argument " + args[i]);
        }
    }

    int argc = 1;
    char name[] = "fildor-bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject context;

    testing::TemporaryFolder temp;
    const auto scan = temp / "Scans";
    std::optional<testing::FuseMount> share;
    if (mount.empty()) {
        std::filesystem::create_directories(scan);
    } else {
        const std::string program = mount == "plain" ? FILDOR_PLAIN_FUSE : "bindfs";
        if (const auto missing = testing::FuseMount::missing(program)) throw std::runtime_error(*missing);
        share.emplace(temp / "Freigabe", scan, program);
        if (!share->mounted()) throw std::runtime_error("the FUSE mount could not be made");
    }
    const auto writeFiles = [&] {
        for (int n = 0; n < files; ++n) {
            char file[32];
            std::snprintf(file, sizeof file, "Scan %05d.pdf", n);
            std::ofstream(scan / file) << "%PDF-1.4 alt\n%%EOF\n";
        }
    };
    if (!waiting) writeFiles();

    NoSecrets secrets;
    AppSettings settings(temp / "settings.json", secrets, temp.path().string());
    settings.setScanFolder(scan.string());
    AppTimings timings;
    FiredTimers timers(timings.shareListing);
    Background background(context, 1, 4);
    std::set<std::string> taken;
    ScanFolderProbes probes;
    if (!share)
        probes.fileSystemType = [](const std::string&) { return std::optional<unsigned long>(FUSE_SUPER_MAGIC); };
    ScanWatch watch(
        settings,
        [](const std::vector<std::string>&, std::chrono::milliseconds, ChangeWatcher::Handler) {
            return std::make_unique<SilentWatcher>();
        },
        timers, background, timings,
        [&taken](const std::filesystem::path& file, const ScanWatch::Taken&) { taken.insert(file.string()); },
        [&taken, waiting](const std::filesystem::path& file) { return waiting && taken.count(file.string()) > 0; }, {},
        probes);
    // Until the watch has decided what every look under way found.
    const auto untilIdle = [&watch] {
        while (watch.looking()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    // Fires the due timers until `done`, letting the listings and looks they start come back.
    const auto fireUntil = [&](const std::function<bool()>& done) {
        for (int step = 0; step < 200 && !done(); ++step) {
            timers.fireAll();
            const auto until = Steady::now() + std::chrono::milliseconds(20);
            while (Steady::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            untilIdle();
        }
    };

    const auto markStart = Steady::now();
    const double markCpuStart = threadCpuMs();
    watch.restart();
    untilIdle();
    const double markMs = msSince(markStart);
    const double markMainMs = threadCpuMs() - markCpuStart;
    if (!timers.listingScheduled) throw std::runtime_error("the folder is not listed");
    if (waiting) {
        // Come after the start, listed, read until settled and taken in: a card each.
        writeFiles();
        fireUntil([&] { return taken.size() == static_cast<std::size_t>(files); });
        if (taken.size() != static_cast<std::size_t>(files)) throw std::runtime_error("not every file taken in");
        // The next listing is scheduled once this one's entries are handed over.
        while (!timers.listingScheduled) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    std::vector<double> listMs;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Steady::now();
        const auto entries = ShareListing::list(scan.string());
        listMs.push_back(msSince(start));
        if (entries.size() != static_cast<std::size_t>(files)) throw std::runtime_error("listing incomplete");
    }

    const auto added = scan / "Scan neu.pdf";
    std::vector<double> roundMs;
    std::vector<double> mainMs;
    std::vector<double> processMs;
    for (int round = 0; round < rounds; ++round) {
        if (round == rounds - 1) std::ofstream(added) << "%PDF-1.4 neu\n%%EOF\n";
        timers.listingScheduled = false;
        const auto start = Steady::now();
        const double cpu = threadCpuMs();
        const double process = processCpuMs();
        timers.fireAll();
        // Waits (not spins) for the listing to come back and the next one to be scheduled.
        while (!timers.listingScheduled) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        untilIdle();
        mainMs.push_back(threadCpuMs() - cpu);
        processMs.push_back(processCpuMs() - process);
        roundMs.push_back(msSince(start));
    }

    // The file added before the last round: looked at by it, and taken in once it settled.
    fireUntil([&] { return taken.count(added.string()) > 0; });

    printOrderedLine({{"bench", "share-listing"},
                      {"files", files},
                      {"rounds", rounds},
                      {"waiting", waiting},
                      {"mount", mount.empty() ? std::string("none") : mount},
                      {"mark_ms", markMs},
                      {"mark_main_thread_ms", markMainMs},
                      {"list_ms_median", median(listMs)},
                      {"list_ms_max", worst(listMs)},
                      {"round_ms_median", median(roundMs)},
                      {"round_ms_max", worst(roundMs)},
                      {"main_thread_ms_median", median(mainMs)},
                      {"main_thread_ms_max", worst(mainMs)},
                      {"process_cpu_ms_median", median(processMs)},
                      {"process_cpu_ms_max", worst(processMs)},
                      {"found_new", taken.count(added.string()) > 0}});
    return 0;
}

const bool registered = registerCommand("share-listing", kUsage, run);

}  // namespace
}  // namespace fildor::bench
