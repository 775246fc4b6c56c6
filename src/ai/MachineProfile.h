#pragma once
// What identifies this machine's processor for the local model's speed: the CPU model, the
// physical cores this process may run on, and the installed memory. A measured speed belongs to
// one profile; another profile (a new machine, more memory, the program pinned to fewer cores)
// is measured again.

#include <set>
#include <string>
#include <string_view>

namespace fildor {

struct MachineProfile {
    std::string cpuModel;
    int physicalCores = 1;
    double memoryGB = 0;

    // "cpu model|N cores|M GiB": the key under which speeds are remembered.
    std::string key() const;

    // Threads for the local model: the physical cores, one left to the desktop when there are more
    // than 4, at most 8.
    int modelThreads() const;
    static int modelThreads(int physicalCores);

    // This process's machine: /proc/cpuinfo, the CPUs of its affinity mask, the installed memory.
    static MachineProfile current();

    // From the text of /proc/cpuinfo: the first "model name" (else "Hardware", else "unbekannt"),
    // and the distinct (physical id, core id) pairs among the `allowed` processors, so that SMT
    // siblings count once. Processors without core ids count one each.
    static std::string cpuModelFrom(std::string_view cpuinfo);
    static int physicalCoresFrom(std::string_view cpuinfo, const std::set<int>& allowed);

    bool operator==(const MachineProfile&) const = default;
};

}  // namespace fildor
