// `fildor-bench folders-churn [--folders N] [--seconds N] [--pattern steady|bursts|quiet]
// [--watch-share N]`: the folder index with the real inotify watcher over a generated tree of about
// N folders that keeps changing for the given time, as below a download, a sync client or a build:
//   steady  a file written every 0.3 s and a folder unpacked (three sub-folders with a file each)
//           every 0.9 s, never a quiet second;
//   bursts  every 2.5 s ten files and one unpacked folder at once, quiet in between;
//   quiet   one folder unpacked every 10 s, nothing else: what keeping the tree known costs.
// `--watch-share` gives the watcher at most N watches, as a share of the system's watches smaller
// than the tree does, so that part of the tree goes unwatched.
// Prints one line: the index's share of one core (the process's user and system time over the
// wall time, less what the writing thread and the looking for new folders used themselves; the
// index's copies of its list for that look count), how often the index published a new
// list, the longest time an unpacked folder waited until the index offered it (folders never
// offered count with the whole time they waited), and the memory before, after and at the peak.
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchOutput.h"
#include "ProcessFigures.h"
#include "core/FolderIndex.h"
#include "platform/FSWatcher.h"
#include "support/TemporaryFolder.h"

namespace fildor::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "folders-churn [--folders N] [--seconds N] [--pattern steady|bursts|quiet] [--watch-share N]";

enum class Pattern { Steady, Bursts, Quiet };

double seconds(Steady::duration duration) { return std::chrono::duration<double>(duration).count(); }

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto toSeconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

double threadCpuSeconds() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + time.tv_nsec / 1e9;
}

// 20 areas, 50 topics each, and below every topic as many year folders as make about `folders`.
std::vector<fs::path> makeTree(const fs::path& root, int folders) {
    const int years = std::max(1, folders / 1000);
    std::vector<fs::path> topics;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 50; ++b) {
            const fs::path topic = root / ("Bereich " + std::to_string(a)) / ("Thema " + std::to_string(b));
            for (int c = 0; c < years; ++c) fs::create_directories(topic / ("Jahr " + std::to_string(c)));
            std::ofstream(topic / "Rechnung.pdf") << "x";
            topics.push_back(topic);
        }
    }
    return topics;
}

// The folders unpacked so far and when; which of them the index already offers.
class Unpacked {
public:
    void made(const std::string& folder) {
        std::lock_guard lock(mutex_);
        waiting_.push_back({folder, Steady::now()});
    }
    // Looks for the waiting folders in the index's list; returns how many are still missing.
    std::size_t offer(const std::vector<FolderProfile>& profiles) {
        std::unordered_set<std::string> listed;
        for (const auto& profile : profiles) listed.insert(profile.url.string());
        std::lock_guard lock(mutex_);
        const auto now = Steady::now();
        std::vector<Waiting> still;
        for (auto& item : waiting_) {
            if (listed.count(item.folder) > 0) {
                longestWait_ = std::max(longestWait_, seconds(now - item.since));
                ++offered_;
            } else {
                still.push_back(std::move(item));
            }
        }
        waiting_ = std::move(still);
        return waiting_.size();
    }
    // Folders still missing count with the whole time they have waited.
    double longestWait() {
        std::lock_guard lock(mutex_);
        double longest = longestWait_;
        for (const auto& item : waiting_) longest = std::max(longest, seconds(Steady::now() - item.since));
        return longest;
    }
    std::size_t offered() {
        std::lock_guard lock(mutex_);
        return offered_;
    }
    std::size_t missing() {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    struct Waiting {
        std::string folder;
        Steady::time_point since;
    };
    std::mutex mutex_;
    std::vector<Waiting> waiting_;
    double longestWait_ = 0;
    std::size_t offered_ = 0;
};

// Writes and unpacks below the topics until stopped; keeps the CPU time it used itself.
class Churn {
public:
    Churn(std::vector<fs::path> topics, Pattern pattern, Unpacked& unpacked)
        : topics_(std::move(topics)), unpacked_(unpacked), thread_([this, pattern](std::stop_token stop) {
              switch (pattern) {
                  case Pattern::Steady: runSteady(stop); break;
                  case Pattern::Bursts: runBursts(stop); break;
                  case Pattern::Quiet: runQuiet(stop); break;
              }
          }) {}

    void stop() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
    }
    double cpuSeconds() const { return cpu_; }
    int files() const { return files_; }
    int folders() const { return folders_; }

private:
    void writeFile() {
        const fs::path& topic = topics_[random_() % topics_.size()];
        std::ofstream(topic / ("Jahr 0/Notiz " + std::to_string(files_++ % 50) + ".txt")) << "Zeile " << files_;
    }
    void unpack() {
        const fs::path folder = topics_[random_() % topics_.size()] / ("Entpackt " + std::to_string(folders_++));
        for (const char* inner : {"Bilder", "Texte", "Belege"}) {
            fs::create_directories(folder / inner);
            std::ofstream(folder / inner / "liesmich.txt") << "x";
        }
        unpacked_.made(folder.string());
    }
    bool pause(std::stop_token stop, std::chrono::milliseconds time) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any never;
        never.wait_for(lock, stop, time, [] { return false; });
        return !stop.stop_requested();
    }
    void runSteady(std::stop_token stop) {
        // 0.3 s between writes; every third turn also unpacks a folder.
        for (int turn = 0; pause(stop, 300ms); ++turn) {
            writeFile();
            if (turn % 3 == 2) unpack();
        }
        cpu_ = threadCpuSeconds();
    }
    void runBursts(std::stop_token stop) {
        while (pause(stop, 2500ms)) {
            for (int i = 0; i < 10; ++i) writeFile();
            unpack();
        }
        cpu_ = threadCpuSeconds();
    }
    void runQuiet(std::stop_token stop) {
        while (pause(stop, 10s)) unpack();
        cpu_ = threadCpuSeconds();
    }

    std::vector<fs::path> topics_;
    Unpacked& unpacked_;
    std::mt19937 random_{20261217};
    std::atomic<double> cpu_{0};
    std::atomic<int> files_{0};
    std::atomic<int> folders_{0};
    std::jthread thread_;
};

int foldersChurn(const std::vector<std::string>& args) {
    int folders = 20'000;
    int duration = 60;
    std::string pattern = "steady";
    std::optional<std::size_t> watchShare;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--folders" && hasValue) {
            folders = wholeNumber(args[++i], "--folders", 1000);
        } else if (args[i] == "--seconds" && hasValue) {
            duration = wholeNumber(args[++i], "--seconds", 1);
        } else if (args[i] == "--pattern" && hasValue &&
                   (args[i + 1] == "steady" || args[i + 1] == "bursts" || args[i + 1] == "quiet")) {
            pattern = args[++i];
        } else if (args[i] == "--watch-share" && hasValue) {
            watchShare = static_cast<std::size_t>(wholeNumber(args[++i], "--watch-share", 1));
        } else {
            throw UsageError("unknown argument \"" + args[i] + "\"");
        }
    }

    testing::TemporaryFolder scratch;
    const fs::path root = scratch / "Ablage";
    const auto topics = makeTree(root, folders);

    FolderIndex index(FSWatcher::factory([watchShare] { return watchShare; }));
    auto start = Steady::now();
    index.setRoots({root.string()});
    while (index.publishedScans() == 0) std::this_thread::sleep_for(20ms);
    const double firstScan = seconds(Steady::now() - start);
    const std::size_t profiles = index.profiles().size();
    const std::uint64_t scansBefore = index.publishedScans();
    const std::uint64_t wholeScansBefore = index.wholeScans();
    const double rssBefore = residentMb();

    Unpacked unpacked;
    const double cpuBefore = processCpuSeconds();
    start = Steady::now();
    Churn churn(topics,
                pattern == "bursts"  ? Pattern::Bursts
                : pattern == "quiet" ? Pattern::Quiet
                                     : Pattern::Steady,
                unpacked);
    std::uint64_t seen = scansBefore;
    const double ownCpuBefore = threadCpuSeconds();
    while (Steady::now() - start < std::chrono::seconds(duration)) {
        std::this_thread::sleep_for(100ms);
        // A new list is looked through once, as a search would read it.
        if (const auto scans = index.publishedScans(); scans != seen) {
            seen = scans;
            unpacked.offer(index.profiles());
        }
    }
    churn.stop();
    const double wall = seconds(Steady::now() - start);
    const double cpu = processCpuSeconds() - cpuBefore;
    // What this thread spent looking (the copies of the list are made by the index and count).
    const double lookingCpu = threadCpuSeconds() - ownCpuBefore;
    const std::uint64_t rebuilds = index.publishedScans() - scansBefore;
    const std::uint64_t wholeScans = index.wholeScans() - wholeScansBefore;
    const double longest = unpacked.longestWait();
    const std::size_t neverOffered = unpacked.missing();

    printOrderedLine({{"bench", "folders_churn"},
                      {"pattern", pattern},
                      {"profiles", profiles},
                      {"first_scan_s", firstScan},
                      {"seconds", wall},
                      {"files_written", churn.files()},
                      {"folders_unpacked", churn.folders()},
                      {"cpu_share", (cpu - churn.cpuSeconds() - lookingCpu) / wall},
                      {"process_cpu_share", cpu / wall},
                      {"rebuilds", rebuilds},
                      {"offered", unpacked.offered()},
                      {"never_offered", neverOffered},
                      {"longest_wait_s", longest},
                      {"rss_before_mb", rssBefore},
                      {"rss_after_mb", residentMb()},
                      {"peak_rss_mb", peakResidentMb()},
                      {"watch_share", watchShare ? nlohmann::json(*watchShare) : nlohmann::json(nullptr)},
                      {"whole_scans", wholeScans}});
    return 0;
}

const bool registered = registerCommand("folders-churn", kUsage, foldersChurn);

}  // namespace
}  // namespace fildor::bench
