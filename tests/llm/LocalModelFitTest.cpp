#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TinyModel.h"
#include "ai/FittingModelLoader.h"
#include "ai/HubDownloader.h"
#include "ai/MLXAnalyzer.h"
#include "llm/LlamaModelLoader.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {
namespace fs = std::filesystem;

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

fs::path repoFolder(const fs::path& cache, const LocalModelChoice::Pick& pick) {
    std::string name = "models--" + pick.id;
    name.replace(name.find('/'), 1, "--");
    return cache / name;
}

// Puts the tiny model into the hub cache under a real row's repository and file name.
void placeAs(const fs::path& cache, const LocalModelChoice::Pick& pick) {
    const fs::path repo = repoFolder(cache, pick);
    const std::string sha = HubDownloader::sha256Of(testing::tinyModel(), {});
    fs::create_directories(repo / "blobs");
    fs::create_directories(repo / "snapshots" / kCommit);
    fs::create_directories(repo / "refs");
    fs::copy_file(testing::tinyModel(), repo / "blobs" / sha, fs::copy_options::overwrite_existing);
    fs::create_symlink(fs::path("../../blobs") / sha, repo / "snapshots" / kCommit / pick.file);
    std::ofstream(repo / "refs" / "main") << kCommit;
}

// The whole chain on llama.cpp: the first start measures the smallest model and remembers the
// speed; the next start chooses from it and fetches nothing else. The hub is a closed port: any
// fetch would fail the load.
TEST(LocalModelFit, FirstStartCalibratesAndTheNextStartChoosesFromMemory) {
    testing::TemporaryFolder folder;
    const fs::path cache = folder / "hub";
    for (const auto& row : LocalModelChoice::rows()) placeAs(cache, row.pick);
    const auto runtime = std::make_shared<LlamaModelLoader>(HubDownloader({"http://127.0.0.1:9", cache}),
                                                            LlamaChatModel::Options{1});
    const auto start = [&](LocalModelState& state) {
        auto memory = std::make_shared<ModelSpeedMemory>(folder / "speed.json", "Test CPU|1 cores|16 GiB");
        return std::make_unique<MLXAnalyzer>(
            state, std::make_shared<FittingModelLoader>(runtime, memory, [&state](const LocalModelChoice::Pick& pick) {
                state.setPick(pick);
            }));
    };
    const auto remembered = [&] { return ModelSpeedMemory(folder / "speed.json", "Test CPU|1 cores|16 GiB").records(); };

    LocalModelState first(LocalModelChoice::pick(16, remembered()));
    ASSERT_EQ(first.pick(), LocalModelChoice::rows().front().pick);
    start(first)->analyze("Rechnung der Stadtwerke vom 14.03.2025 über 119,00 EUR", {});
    EXPECT_EQ(first.phase(), LocalModelState::Phase::ready());
    ASSERT_FALSE(remembered().empty());

    // Which model fits depends on how fast this machine runs the tiny model; whichever it is, the
    // next start loads it alone, without measuring anything first.
    LocalModelState next(LocalModelChoice::pick(16, remembered()));
    for (const auto& row : LocalModelChoice::rows()) {
        if (row.pick != next.pick()) fs::remove_all(repoFolder(cache, row.pick));
    }
    start(next)->analyze("Rechnung der Stadtwerke vom 14.03.2025 über 119,00 EUR", {});
    EXPECT_EQ(next.phase(), LocalModelState::Phase::ready());
}

}  // namespace
}  // namespace fildor
