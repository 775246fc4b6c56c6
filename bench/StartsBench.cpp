// `fildor-bench starts [--runs N] [--side-by-side N] [--letters N] [--at-work-ms N] [--read-only-database]
// [--program PATH]`: the program itself (build/fildor, or PATH) started again and again in a fresh
// temporary home, each time with a burst of letters moved into its scan folder a second after the
// start, as when Fildor starts at login while the scanner's backlog lands. `--side-by-side`
// programs run at once, each on a session bus of its own (dbus-run-session) and without a display
// (offscreen); each is ended by SIGTERM `--at-work-ms` after its letters came. Prints one line:
// how many starts ended cleanly (status 0 after the signal), how many died by a signal before it
// (an abort, a segmentation fault) and how many ended otherwise.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "starts [--runs N] [--side-by-side N] [--letters N] [--at-work-ms N] [--read-only-database] [--program PATH]";

struct Options {
    int runs = 300;
    int sideBySide = 3;
    int letters = 10;
    int atWorkMs = 3000;
    bool readOnlyDatabase = false;
    std::string program = FILDOR_PROGRAM;
};

enum class End { clean, died, otherwise };

struct Tally {
    std::mutex mutex;
    int clean = 0;
    int died = 0;
    int otherwise = 0;
    std::vector<int> killedBy;
    void add(End end, int signalNumber) {
        const std::lock_guard lock(mutex);
        if (end == End::clean) ++clean;
        if (end == End::died) {
            ++died;
            killedBy.push_back(signalNumber);
        }
        if (end == End::otherwise) ++otherwise;
    }
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts `program` under a session bus of its own; the program writes its own process id into
// `pidFile`, so that the signal reaches it and not the bus's runner.
pid_t startOnOwnBus(const std::string& program, const QProcessEnvironment& environment, const fs::path& pidFile) {
    std::vector<std::string> arguments{"dbus-run-session", "--", "sh", "-c", "echo $$ > \"$1\"; exec \"$2\"", "sh",
                                       pidFile.string(), program};
    std::vector<std::string> variables;
    for (const QString& entry : environment.toStringList()) variables.push_back(entry.toStdString());
    auto argv = pointers(arguments);
    auto envp = pointers(variables);
    const pid_t child = ::fork();
    if (child == 0) {
        // Neither the program's nor the bus's chatter belongs in the figures.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execvpe("dbus-run-session", argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

// The program's own id, once it has written it; 0 when it has not within `limit`.
pid_t programId(const fs::path& pidFile, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(pidFile);
        pid_t id = 0;
        if (in >> id && id > 0) return id;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

// Waits for `child` up to `limit`; its status, or nothing while it still runs.
std::optional<int> waitFor(pid_t child, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (done < 0) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
}

void oneStart(const Options& options, const QProcessEnvironment& base, const fs::path& letter, Tally& tally) {
    const ProgramHome home = makeProgramHome("starts");
    const fs::path staging = home.folder / "Scanner";
    fs::create_directories(staging);
    for (int n = 1; n <= options.letters; ++n) fs::copy_file(letter, staging / ("Brief " + std::to_string(n) + ".pdf"));
    QProcessEnvironment environment = programEnvironment(base, home);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const fs::path pidFile = home.folder / "program.pid";
    if (options.readOnlyDatabase) {
        // An empty database file that cannot be written: every write is refused and kept.
        fs::create_directories(home.database().parent_path());
        std::ofstream(home.database()).close();
        fs::permissions(home.database(), fs::perms::owner_read, fs::perm_options::replace);
    }

    const pid_t runner = startOnOwnBus(options.program, environment, pidFile);
    const pid_t program = programId(pidFile, 10s);
    End end = End::otherwise;
    int signalNumber = 0;
    if (program > 0) {
        // Its watch is set up a moment after the start.
        std::this_thread::sleep_for(1s);
        for (int n = 1; n <= options.letters; ++n) {
            const std::string name = "Brief " + std::to_string(n) + ".pdf";
            fs::rename(staging / name, home.scans() / name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.atWorkMs));
        ::kill(program, SIGTERM);
    }
    if (const std::optional<int> status = waitFor(runner, 30s)) {
        // dbus-run-session ends with the program's status, or 128 and the signal that ended it.
        const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
        if (code == 0) {
            end = End::clean;
        } else if (code > 128 && code - 128 != SIGTERM) {
            end = End::died;
            signalNumber = code - 128;
        }
    } else {
        if (program > 0) ::kill(program, SIGKILL);
        ::kill(runner, SIGKILL);
        waitFor(runner, 5s);
    }
    tally.add(end, signalNumber);
    std::error_code ignored;
    fs::permissions(home.database(), fs::perms::owner_all, fs::perm_options::replace, ignored);
    fs::remove_all(home.folder, ignored);
}

int run(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == "--runs" && value) {
            options.runs = wholeNumber(args[++i], "--runs", 1);
        } else if (args[i] == "--side-by-side" && value) {
            options.sideBySide = wholeNumber(args[++i], "--side-by-side", 1);
        } else if (args[i] == "--letters" && value) {
            options.letters = wholeNumber(args[++i], "--letters", 1);
        } else if (args[i] == "--at-work-ms" && value) {
            options.atWorkMs = wholeNumber(args[++i], "--at-work-ms", 0);
        } else if (args[i] == "--read-only-database") {
            options.readOnlyDatabase = true;
        } else if (args[i] == "--program" && value) {
            options.program = args[++i];
        } else {
            throw UsageError("unknown argument " + args[i]);
        }
    }
    const QProcessEnvironment base = QProcessEnvironment::systemEnvironment();

    char pattern[] = "/tmp/fildor-bench-letter-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    const fs::path letter = fs::path(pattern) / "brief.pdf";
    testing::writePdf(letter, {testing::textPage({"Stadtwerke Musterstadt GmbH", "Rechnung Nr. 2026-4711",
                                                  "Kundennummer: 4711-0815", "Datum: 14.12.2026",
                                                  "Gesamtbetrag: 86,42 EUR"})});

    Tally tally;
    std::atomic<int> next{0};
    const double started = monotonicMs();
    std::vector<std::thread> workers;
    for (int slot = 0; slot < options.sideBySide; ++slot) {
        workers.emplace_back([&] {
            while (next.fetch_add(1) < options.runs) oneStart(options, base, letter, tally);
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::error_code ignored;
    fs::remove_all(pattern, ignored);

    nlohmann::ordered_json line{{"bench", "starts"},
                                {"runs", options.runs},
                                {"side_by_side", options.sideBySide},
                                {"letters", options.letters},
                                {"read_only_database", options.readOnlyDatabase},
                                {"clean", tally.clean},
                                {"died", tally.died},
                                {"died_by_signal", tally.killedBy},
                                {"ended_otherwise", tally.otherwise},
                                {"seconds", (monotonicMs() - started) / 1000.0}};
    printOrderedLine(line);
    return tally.died == 0 && tally.otherwise == 0 ? 0 : 1;
}

const bool registered = registerCommand("starts", kUsage, run);

}  // namespace
}  // namespace fildor::bench
