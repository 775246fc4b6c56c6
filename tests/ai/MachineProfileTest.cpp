/*
 * Checks how the machine is described for the local model: its physical cores, its processor name,
 * the thread count derived from the cores, and the key that tells machines apart. The parsing
 * functions take the cpuinfo text and the allowed processors as arguments, so fixed samples give
 * the same result on any host. Just the last lines read the real machine, and they test for
 * plausible values.
 */
#include <gtest/gtest.h>

#include <set>

#include "ai/MachineProfile.h"

namespace fildor {
namespace {

// Two physical cores with two SMT threads each: processors 0 and 2 share core 0, 1 and 3 core 1.
constexpr const char* kSmtCpuinfo =
    "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\nphysical id\t: 0\ncore id\t\t: 1\n\n"
    "processor\t: 2\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\nphysical id\t: 0\ncore id\t\t: 0\n\n"
    "processor\t: 3\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\nphysical id\t: 0\ncore id\t\t: 1\n";

// Without core ids (some ARM kernels): every processor is a core.
constexpr const char* kArmCpuinfo =
    "processor\t: 0\nBogoMIPS\t: 48.00\n\nprocessor\t: 1\nBogoMIPS\t: 48.00\n\nprocessor\t: 2\n\n"
    "Hardware\t: BCM2835\n";

// Counts the different cores behind the allowed processors. Processors 0 and 2 both name core 0,
// so {0, 2} gives 1, while {0, 1} gives 2. Where the text has no core ids, the allowed processors
// themselves are counted.
TEST(MachineProfile, CountsPhysicalCoresAmongTheAllowedProcessors) {
    const struct {
        const char* what;
        const char* cpuinfo;
        std::set<int> allowed;
        int cores;
    } cases[] = {
        {"SMT siblings count once", kSmtCpuinfo, {0, 1, 2, 3}, 2},
        {"pinned to two siblings of one core", kSmtCpuinfo, {0, 2}, 1},
        {"pinned to one thread of each core", kSmtCpuinfo, {0, 1}, 2},
        {"no core ids", kArmCpuinfo, {0, 1, 2}, 3},
        {"no core ids, pinned", kArmCpuinfo, {1}, 1},
        {"unreadable cpuinfo: the allowed processors", "", {0, 1, 2, 3, 4, 5}, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(MachineProfile::physicalCoresFrom(c.cpuinfo, c.allowed), c.cores) << c.what;
    EXPECT_EQ(MachineProfile::cpuModelFrom(kSmtCpuinfo), "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
    // Without a model name the Hardware line serves as the name, and with neither a fixed word
    // does, so the name is not empty.
    EXPECT_EQ(MachineProfile::cpuModelFrom(kArmCpuinfo), "BCM2835");
    EXPECT_EQ(MachineProfile::cpuModelFrom(""), "unbekannt");
}

// Up to four cores each gets a thread, with a minimum of one for an unknown count of 0. Above that
// one core is left free, so 4 and 5 cores both give 4 threads; 9 cores give 8, and 32 are capped
// at 8.
TEST(MachineProfile, ThreadsLeaveOneCoreAboveFourAndStopAtEight) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {5, 4}, {6, 5}, {8, 7}, {9, 8}, {32, 8}};
    for (const auto& [cores, threads] : cases) EXPECT_EQ(MachineProfile::modelThreads(cores), threads) << cores;
}

TEST(MachineProfile, KeyChangesWithProcessorCoresAndMemory) {
    const MachineProfile laptop{"AMD Ryzen 5 5500U", 6, 16};
    EXPECT_EQ(laptop.key(), "AMD Ryzen 5 5500U|6 cores|16 GiB");
    EXPECT_NE(laptop.key(), (MachineProfile{"AMD Ryzen 5 5500U", 2, 16}).key());
    EXPECT_NE(laptop.key(), (MachineProfile{"AMD Ryzen 5 5500U", 6, 32}).key());
    EXPECT_NE(laptop.key(), (MachineProfile{"Intel(R) Core(TM) i7-1165G7", 6, 16}).key());

    const MachineProfile here = MachineProfile::current();
    EXPECT_FALSE(here.cpuModel.empty());
    EXPECT_GE(here.physicalCores, 1);
    EXPECT_GT(here.memoryGB, 0);
}

}  // namespace
}  // namespace fildor
