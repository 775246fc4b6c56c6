#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "TinyModel.h"
#include "ai/HubDownloader.h"
#include "ai/MLXAnalyzer.h"
#include "core/AppError.h"
#include "core/UnicodeText.h"
#include "llm/LlamaModelLoader.h"

namespace fildor {
namespace {
namespace fs = std::filesystem;
using Phase = LocalModelState::Phase;

constexpr const char* kCommit = "89abcdef0123456789abcdef0123456789abcdef";

// The downloaded local model end to end, on the tiny model placed in a hub cache the way the hub's
// tools leave it. The hub endpoint is a closed port: any contact with it would fail the load.
class LlamaModelLoaderTest : public ::testing::Test {
protected:
    LlamaModelLoaderTest() {
        state.addListener([this](const Phase& phase) {
            std::lock_guard lock(mutex);
            phases.push_back(phase);
        });
    }
    ~LlamaModelLoaderTest() override { fs::remove_all(cache); }

    void placeModelInCache() {
        const fs::path repo = cache / "models--fildor-test--tiny";
        const std::string sha = HubDownloader::sha256Of(testing::tinyModel(), {});
        fs::create_directories(repo / "blobs");
        fs::create_directories(repo / "snapshots" / kCommit);
        fs::create_directories(repo / "refs");
        fs::copy_file(testing::tinyModel(), repo / "blobs" / sha);
        fs::create_symlink(fs::path("../../blobs") / sha, repo / "snapshots" / kCommit / "tiny-qwen2.gguf");
        std::ofstream(repo / "refs" / "main") << kCommit;
    }

    std::vector<Phase> takePhases() {
        std::lock_guard lock(mutex);
        return std::exchange(phases, {});
    }

    fs::path cache = fs::temp_directory_path() / ("fildor-llm-cache-" + std::to_string(getpid()));
    std::mutex mutex;
    std::vector<Phase> phases;
    LocalModelState state{{"fildor-test/tiny", "tiny-qwen2.gguf", "Tiny", 0.03}};
    MLXAnalyzer analyzer{state, std::make_shared<LlamaModelLoader>(
                                    HubDownloader({"http://127.0.0.1:9", cache}), LlamaChatModel::Options{1})};
};

TEST_F(LlamaModelLoaderTest, AnalysesAndAnswersFromTheCachedModelWithoutTheHub) {
    placeModelInCache();
    const DocFields fields = analyzer.analyze("Rechnung der Stadtwerke vom 14.03.2025 über 119,00 EUR", {});
    EXPECT_LE(fields.namensvorschlaege.size(), 3u);

    const std::vector<Phase> seen = takePhases();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), Phase::loading(0));
    EXPECT_EQ(seen.back(), Phase::ready());
    double last = 0;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        ASSERT_EQ(seen[i].kind(), Phase::Kind::loading);
        EXPECT_GE(seen[i].fraction(), last);
        EXPECT_LE(seen[i].fraction(), 1.0);
        last = seen[i].fraction();
    }

    const std::string reply = analyzer.answer("Wie hoch ist der Betrag?", "[1] Rechnung über 119,00 EUR");
    EXPECT_EQ(reply, text::toUtf8(text::trimSpacesAndLineBreaks(text::fromUtf8(reply))));
    EXPECT_TRUE(takePhases().empty());
}

TEST_F(LlamaModelLoaderTest, FailedLoadIsPublishedAndTheNextCallRetries) {
    try {
        analyzer.ensureLoaded();
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "Keine Verbindung zum Model-Hub möglich.");
    }
    EXPECT_EQ(state.phase(), Phase::failed("Keine Verbindung zum Model-Hub möglich."));

    placeModelInCache();
    EXPECT_NE(analyzer.ensureLoaded(), nullptr);
    EXPECT_EQ(state.phase(), Phase::ready());
}

}  // namespace
}  // namespace fildor
