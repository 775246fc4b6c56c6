/*
 * Checks the file that remembers how fast a model ran on a machine. Records are kept per machine
 * key, and a new object on the same path sees what an earlier one wrote, which is how the tests
 * play a restart. Recording reports whether the file was changed: a first measurement or one far
 * off the known pace is stored, one near it is not. What is stored then feeds the choice of a
 * model before anything is loaded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ai/ModelSpeedMemory.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

const std::string kSmall = "Qwen/Qwen2.5-1.5B-Instruct-GGUF";
const std::string kMiddle = "Qwen/Qwen2.5-3B-Instruct-GGUF";
const std::string kLarge = "unsloth/Qwen3-4B-Instruct-2507-GGUF";
const std::string kLaptop = "AMD Ryzen 5 5500U|6 cores|16 GiB";

class ModelSpeedMemoryTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    // The folders in between do not exist yet, so the first record has to create them.
    std::filesystem::path file = folder / "cache/Fildor/local-model-speed.json";
};

TEST_F(ModelSpeedMemoryTest, ARememberedSpeedIsReusedAndChoosesBeforeAnyLoad) {
    EXPECT_TRUE(ModelSpeedMemory(file, kLaptop).records().empty());
    EXPECT_TRUE(ModelSpeedMemory(file, kLaptop).record(kSmall, {74, 25}));

    // The next start: another object on the same file.
    const ModelSpeedMemory nextStart(file, kLaptop);
    const LocalModelChoice::SpeedRecords records = nextStart.records();
    EXPECT_EQ(records, (LocalModelChoice::SpeedRecords{{kSmall, {74, 25}}}));
    // The record changes the choice: with 16 GB and no records, the fixture in the analyzer tests
    // gets the Qwen3 4B model, while this measured speed leads to the smaller one.
    EXPECT_EQ(LocalModelChoice::pick(16, records).label, "Qwen2.5 1.5B Instruct (4-bit)");
    // The new folder must be open to its owner and nobody else, whatever the umask of the test
    // run.
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(ModelSpeedMemoryTest, AnotherMachineIsMeasuredAgainAndBothAreKept) {
    ModelSpeedMemory(file, kLaptop).record(kSmall, {74, 25});
    // Differs from the laptop key in the core count alone, as when the process is pinned to fewer
    // cores. That is enough to count as another machine.
    const std::string pinned = "AMD Ryzen 5 5500U|2 cores|16 GiB";
    ModelSpeedMemory other(file, pinned);
    EXPECT_TRUE(other.records().empty());
    EXPECT_TRUE(other.record(kSmall, {47, 18}));
    EXPECT_EQ(other.records(), (LocalModelChoice::SpeedRecords{{kSmall, {47, 18}}}));
    EXPECT_EQ(ModelSpeedMemory(file, kLaptop).records(), (LocalModelChoice::SpeedRecords{{kSmall, {74, 25}}}));
}

TEST_F(ModelSpeedMemoryTest, OnlyAPlainlyOffMeasurementReplacesWhatIsKnown) {
    ModelSpeedMemory memory(file, kLaptop);
    memory.record(kSmall, {74, 25});

    // Analyses at about the known pace change nothing, and the file is not rewritten.
    const auto written = std::filesystem::last_write_time(file);
    // 60 against the known 74 is about a fifth slower, and 90 about a fifth faster. Both are
    // within the tolerance, so false is returned and the old values stand.
    EXPECT_FALSE(memory.record(kSmall, {60, 21}));
    EXPECT_FALSE(memory.record(kSmall, {90, 30}));
    EXPECT_EQ(std::filesystem::last_write_time(file), written);

    // A larger model close to what the small one predicts is added beside it.
    EXPECT_TRUE(memory.record(kMiddle, {34, 11}));
    EXPECT_EQ(memory.records().size(), 2u);

    // The machine has become much slower: only the new measurement stands.
    EXPECT_TRUE(memory.record(kMiddle, {12, 5}));
    EXPECT_EQ(memory.records(), (LocalModelChoice::SpeedRecords{{kMiddle, {12, 5}}}));

    // Much faster again, measured on another model: that one replaces everything.
    EXPECT_TRUE(memory.record(kLarge, {60, 20}));
    EXPECT_EQ(memory.records(), (LocalModelChoice::SpeedRecords{{kLarge, {60, 20}}}));

    // A rate of zero is refused before it can be compared with or replace anything.
    EXPECT_FALSE(memory.record(kLarge, {0, 20}));  // no measurement at all
}

TEST_F(ModelSpeedMemoryTest, AnUnreadableFileCountsAsNothingKnownAndIsReplaced) {
    // Broken at different depths: no JSON, an unknown version, machines of the wrong type, and a
    // machine entry without the expected values. Each must read as empty and must not stop the
    // next record from being written.
    for (const char* content : {"not json", R"({"version":99,"machines":{}})", R"({"version":1,"machines":[]})",
                                R"({"version":1,"machines":{"AMD Ryzen 5 5500U|6 cores|16 GiB":{"x":{"a":1}}}})"}) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << content;
        ModelSpeedMemory memory(file, kLaptop);
        EXPECT_TRUE(memory.records().empty()) << content;
        EXPECT_TRUE(memory.record(kSmall, {74, 25})) << content;
        EXPECT_EQ(memory.records().size(), 1u) << content;
        std::filesystem::remove(file);
    }
}

TEST_F(ModelSpeedMemoryTest, LivesInTheCacheFolder) {
    const char* saved = std::getenv("XDG_CACHE_HOME");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string before = saved ? saved : "";
    setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(ModelSpeedMemory::defaultFile(), folder / "Fildor/local-model-speed.json");
    setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(ModelSpeedMemory::defaultFile().filename(), "local-model-speed.json");
    EXPECT_TRUE(ModelSpeedMemory::defaultFile().is_absolute());
    // The environment belongs to the whole process, so the old value, or its absence, is put back
    // for the tests that follow.
    if (saved) setenv("XDG_CACHE_HOME", before.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace fildor
