#pragma once
// The processors this process may run on. std::thread::hardware_concurrency() counts every
// processor of the machine, while a process pinned with taskset, or started in a control group
// with a cpuset, may run on fewer: threads sized from the machine's count only queue for them.
// Header-only, so that the helper programs that link none of our libraries size their threads
// the same way.

#include <sched.h>

#include <algorithm>
#include <set>
#include <thread>

namespace fildor {

// The processor numbers in the calling thread's affinity mask (a new thread inherits its
// creator's); empty when the mask cannot be read.
inline std::set<int> usableCpus() {
    std::set<int> cpus;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) cpus.insert(cpu);
    }
    return cpus;
}

// How many processors the calling thread may run on; the machine's count where the mask cannot
// be read; at least 1.
inline unsigned usableCpuCount() {
    const auto cpus = usableCpus();
    if (!cpus.empty()) return static_cast<unsigned>(cpus.size());
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace fildor
