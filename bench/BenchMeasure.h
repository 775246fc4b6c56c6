#pragma once
// What the benchmarks measure with: a monotonic clock in milliseconds, the median of a series,
// the event loop turned until a condition holds, and a throwaway home for the whole program.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <vector>

namespace fildor::bench {

double monotonicMs();
// 0 for an empty series.
double median(std::vector<double> values);

// Turns the event loop until `done` holds or `limitMs` has passed; false on the limit. The loop
// sleeps while there is nothing to do (a tick wakes it to look at `done`), so the measuring takes
// no core away from the program's workers.
bool runEventsUntil(const std::function<bool()>& done, int limitMs);

// Points the settings and data folders at `home` and writes settings for a person who has set up:
// the rule engine, the scan folder `home`/Scans, the root `home`/Ablage with `folders` below it, no
// shortcut.
void useTemporaryHome(const std::filesystem::path& home, std::initializer_list<const char*> folders);

}  // namespace fildor::bench
