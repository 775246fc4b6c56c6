/*
 * Gives the benchmarks their timing and a controlled environment. The clock and the event loop
 * both use monotonic time, so a change of the system time does not disturb a measurement. The
 * temporary home works through environment variables of the process, so it has to be set up before
 * any code looks up its settings or data folder.
 */
#include "BenchMeasure.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace fildor::bench {

double monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Takes the series by value, so sorting leaves the caller's order alone. For 4, 1, 3, 2 the two
// middle values 2 and 3 give 2.5.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// `done` is asked before the clock, so a condition that already holds returns true even with a
// limit of 0.
bool runEventsUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    // Without this timer WaitForMoreEvents could sleep past the limit when no other event arrives.
    tick.start(2);
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void useTemporaryHome(const std::filesystem::path& home, std::initializer_list<const char*> folders) {
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::filesystem::create_directories(home / "config" / "Fildor");
    std::ofstream(home / "config" / "Fildor" / "settings.json")
        << nlohmann::json{{"onboarded", true},
                          {"localEngine", "rules"},
                          {"scanFolder", (home / "Scans").string()},
                          {"roots", {(home / "Ablage").string()}},
                          {"togglePanel", ""}}
               .dump();
    std::filesystem::create_directories(home / "Ablage");
    for (const char* folder : folders) std::filesystem::create_directories(home / "Ablage" / folder);
    std::filesystem::create_directories(home / "Scans");
}

}  // namespace fildor::bench
