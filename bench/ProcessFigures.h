#pragma once
// What this process holds right now, read from /proc/self: resident and peak memory, threads and
// open file descriptors. A sampler thread keeps the highest thread and descriptor counts seen
// while it runs (the peak of both comes and goes between single readings).

#include <atomic>
#include <thread>

namespace fildor::bench {

// VmRSS and VmHWM in MiB; 0 when they cannot be read.
double residentMb();
double peakResidentMb();
// Threads of this process ("Threads:" in /proc/self/status).
int threadCount();
// Entries of /proc/self/fd (the descriptor of the listing itself not counted).
int openFileCount();

class PeakSampler {
public:
    // Starts reading every `intervalMs` at once.
    explicit PeakSampler(int intervalMs = 10);
    ~PeakSampler();
    // Stops the readings; the peaks stay readable.
    void stop();
    int peakThreads() const { return peakThreads_; }
    int peakOpenFiles() const { return peakFiles_; }

private:
    void sample(int ownThreads);

    std::atomic<bool> running_{true};
    std::atomic<int> peakThreads_{0};
    std::atomic<int> peakFiles_{0};
    std::thread thread_;
};

}  // namespace fildor::bench
