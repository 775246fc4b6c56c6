// `fildor-bench settings FILE`: the settings file as the program meets it at start. Loads FILE
// (or a copy of it, so the original stays as it is) the way the program does, assigns one
// setting, and prints the milliseconds of the load and of the write, the bytes the write left
// in the settings file and the process's peak memory. Hostile files (deep nesting, huge size)
// are measured with it.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/TemporaryFolder.h"
#include "BenchCommand.h"
#include "BenchOutput.h"
#include "app/AppSettings.h"

namespace fildor::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The key is not part of this measurement: nothing is read, nothing is kept.
class NoSecrets final : public SecretStore {
public:
    std::string get(const std::string&) override { return {}; }
    bool set(const std::string&, const std::string&) override { return false; }
};

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double peakMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int run(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::cerr << "usage: fildor-bench settings FILE\n";
        return 2;
    }
    const fs::path source = args.front();
    const testing::TemporaryFolder scratch;
    const fs::path file = scratch / "settings.json";
    std::error_code error;
    fs::copy(source, file, fs::copy_options::copy_symlinks, error);
    if (error) {
        printLine({{"bench", "settings"}, {"error", error.message()}});
        return 1;
    }

    NoSecrets secrets;
    auto start = Steady::now();
    AppSettings settings(file, secrets, "/home/bench");
    const double loadMs = msSince(start);
    start = Steady::now();
    settings.setMode(settings.mode());
    const double writeMs = msSince(start);
    const auto written = fs::file_size(file, error);
    const auto writtenBytes = error ? 0 : written;
    const auto inputBytes = fs::file_size(source, error);
    printLine({{"bench", "settings"},
               {"input_bytes", error ? 0 : inputBytes},
               {"load_ms", loadMs},
               {"write_ms", writeMs},
               {"written_bytes", writtenBytes},
               {"peak_mb", peakMegabytes()}});
    return 0;
}

const bool registered = registerCommand("settings", "settings FILE", run);

}  // namespace
}  // namespace fildor::bench
