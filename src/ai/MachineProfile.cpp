/*
 * Turns the text of /proc/cpuinfo into a CPU name and a count of physical cores, and derives a
 * thread count and a text key from the result. current() reads the text once and hands it to both
 * parsers, which walk it through the same line splitter. The parsers work only on their arguments,
 * so any saved cpuinfo text can be fed to them.
 */
#include "ai/MachineProfile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include "ai/LocalModelChoice.h"
#include "core/UsableCpus.h"

namespace fildor {
namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Calls `entry(key, value)` for every "key : value" line; `end()` after each processor's block.
template <typename Entry, typename End>
void forEachLine(std::string_view cpuinfo, Entry entry, End end) {
    std::size_t position = 0;
    // With `<=`, text ending in a newline yields one last empty line, so `end` can run more than
    // once in a row. Callbacks must tolerate blocks without any entries.
    while (position <= cpuinfo.size()) {
        auto next = cpuinfo.find('\n', position);
        if (next == std::string_view::npos) next = cpuinfo.size();
        const std::string_view line = cpuinfo.substr(position, next - position);
        position = next + 1;
        if (trim(line).empty()) {
            end();
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        entry(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    end();
}

// Text that is no number, or too large for int, becomes -1, which the core count treats as a
// missing processor or core id.
int toInt(std::string_view text) {
    try {
        return std::stoi(std::string(text));
    } catch (...) {
        return -1;
    }
}

// A file that cannot be opened gives an empty string; the parsers then fall back to their
// defaults.
std::string readFile(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Memory is rounded to whole GiB, so 15.6 and 15.8 both give "16 GiB" and a slightly different
// reading keeps the same key.
std::string MachineProfile::key() const {
    std::ostringstream text;
    text << cpuModel << "|" << physicalCores << " cores|" << std::lround(memoryGB) << " GiB";
    return text.str();
}

int MachineProfile::modelThreads() const { return modelThreads(physicalCores); }

int MachineProfile::modelThreads(int physicalCores) {
    // 4 cores give 4 threads, 6 give 5, and 12 give 11, which the clamp cuts to 8; 0 becomes 1.
    const int threads = physicalCores > 4 ? physicalCores - 1 : physicalCores;
    return std::clamp(threads, 1, 8);
}

std::string MachineProfile::cpuModelFrom(std::string_view cpuinfo) {
    std::string model;
    std::string hardware;
    forEachLine(
        cpuinfo,
        [&](std::string_view key, std::string_view value) {
            if (key == "model name" && model.empty()) model = value;
            if (key == "Hardware" && hardware.empty()) hardware = value;
        },
        [] {});
    if (!model.empty()) return model;
    if (!hardware.empty()) return hardware;
    return "unbekannt";
}

int MachineProfile::physicalCoresFrom(std::string_view cpuinfo, const std::set<int>& allowed) {
    std::set<std::pair<int, int>> cores;
    int withoutCoreId = 0;
    int processor = -1;
    int package = 0;
    int core = -1;
    forEachLine(
        cpuinfo,
        [&](std::string_view key, std::string_view value) {
            if (key == "processor") processor = toInt(value);
            if (key == "physical id") package = toInt(value);
            if (key == "core id") core = toInt(value);
        },
        [&] {
            // With processors 0 to 3 on core ids 0, 0, 1, 1 of one package, allowing {0, 1} counts
            // one core and allowing {0, 2} counts two.
            if (processor >= 0 && allowed.count(processor)) {
                if (core >= 0) cores.emplace(package, core);
                else ++withoutCoreId;
            }
            // Without this reset, a repeated `end` would count a processor lacking a core id
            // twice, and the next block would inherit stale ids.
            processor = -1;
            package = 0;
            core = -1;
        });
    const int counted = static_cast<int>(cores.size()) + withoutCoreId;
    // When no allowed processor was found in the text, each allowed CPU counts as a core, with 1
    // as the minimum.
    return counted > 0 ? counted : std::max(1, static_cast<int>(allowed.size()));
}

MachineProfile MachineProfile::current() {
    const std::string cpuinfo = readFile("/proc/cpuinfo");
    const std::set<int> allowed = usableCpus();
    MachineProfile profile;
    profile.cpuModel = cpuModelFrom(cpuinfo);
    profile.physicalCores = physicalCoresFrom(cpuinfo, allowed);
    profile.memoryGB = LocalModelChoice::installedMemoryGB();
    return profile;
}

}  // namespace fildor
