/*
 * Reads this process's figures from /proc/self afresh on each call, and keeps the highest thread
 * and descriptor counts through a background thread. The sampler's thread and the one that calls
 * stop() share the peaks as atomics, and stop() joins before it takes a last reading itself.
 */
#include "ProcessFigures.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>

namespace fildor::bench {
namespace {

// The number after `key` in /proc/self/status ("VmHWM:   123456 kB" → 123456).
long statusValue(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return 0;
}

}  // namespace

// The kernel gives these values in kB, so 123456 kB becomes 120.5625 MiB.
double residentMb() { return static_cast<double>(statusValue("VmRSS:")) / 1024.0; }
double peakResidentMb() { return static_cast<double>(statusValue("VmHWM:")) / 1024.0; }
int threadCount() { return static_cast<int>(statusValue("Threads:")); }

int openFileCount() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips the "." and ".." entries, which are not descriptors.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(folder);
    return count - 1;  // the listing's own descriptor
}

PeakSampler::PeakSampler(int intervalMs)
    : thread_([this, intervalMs] {
          while (running_) {
              sample(1);
              std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
          }
      }) {}

PeakSampler::~PeakSampler() { stop(); }

void PeakSampler::stop() {
    // Makes a second call do nothing, as when the destructor runs after an explicit stop().
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
    // The sampler thread has ended by now, so no thread is subtracted from this last reading.
    sample(0);
}

void PeakSampler::sample(int ownThreads) {
    // The sampler's own thread is not the program's.
    const int threads = threadCount() - ownThreads;
    const int files = openFileCount();
    if (threads > peakThreads_) peakThreads_ = threads;
    if (files > peakFiles_) peakFiles_ = files;
}

}  // namespace fildor::bench
