/*
 * Drives MLXAnalyzer, LlamaModelLoader and HubDownloader together, from the cache folder to a
 * loaded model. The first tests use the fixture's analyzer, whose hub cannot be reached, and
 * compare the phases its state publishes. The later ones damage the cached file and build their
 * own state and analyzer, because the endpoint has to be that of a TinyHub started in the test.
 * They still share the fixture's cache folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <unistd.h>

#include "TinyModel.h"
#include "ai/HubDownloader.h"
#include "ai/MLXAnalyzer.h"
#include "core/AppError.h"
#include "core/UnicodeText.h"
#include "llm/LlamaModelLoader.h"
#include "support/RawServer.h"

namespace fildor {
namespace {
namespace fs = std::filesystem;
using Phase = LocalModelState::Phase;

// Names the snapshot folder, is the content of refs/main and is the revision TinyHub lists. These
// uses must agree for the cached file and the listing to belong together.
constexpr const char* kCommit = "89abcdef0123456789abcdef0123456789abcdef";

// The downloaded local model end to end, on the tiny model placed in a hub cache the way the hub's
// tools leave it. The hub endpoint is a closed port: any contact with it would fail the load.
class LlamaModelLoaderTest : public ::testing::Test {
protected:
    LlamaModelLoaderTest() {
        // The listener stores phases under the lock, so they may be published from a thread other
        // than the one that runs the test.
        state.addListener([this](const Phase& phase) {
            std::lock_guard lock(mutex);
            phases.push_back(phase);
        });
    }
    ~LlamaModelLoaderTest() override { fs::remove_all(cache); }

    // Builds the cache layout: the content under its SHA-256 in blobs, a link with the model's
    // file name in the snapshot, and the commit in refs/main. The copy does not overwrite, so a
    // blob that is already there makes it throw; clear the cache before calling this again.
    void placeModelInCache() {
        const fs::path repo = cache / "models--fildor-test--tiny";
        const std::string sha = HubDownloader::sha256Of(testing::tinyModel(), {});
        fs::create_directories(repo / "blobs");
        fs::create_directories(repo / "snapshots" / kCommit);
        fs::create_directories(repo / "refs");
        fs::copy_file(testing::tinyModel(), repo / "blobs" / sha);
        // The target is relative to the folder of the link: two levels up from snapshots and the
        // commit lies the repository folder, which holds blobs.
        fs::create_symlink(fs::path("../../blobs") / sha, repo / "snapshots" / kCommit / "tiny-qwen2.gguf");
        std::ofstream(repo / "refs" / "main") << kCommit;
    }

    // Empties the record as it reads it, so a second call returns only the phases published since
    // the first.
    std::vector<Phase> takePhases() {
        std::lock_guard lock(mutex);
        return std::exchange(phases, {});
    }

    // The order of these members matters. The initialiser of analyzer reads cache and state, and
    // the listener held by state uses mutex and phases, which therefore come before state and are
    // destroyed after it.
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
    // Guards front() and back(), and asks for at least one phase between the first loading phase
    // and ready.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), Phase::loading(0));
    EXPECT_EQ(seen.back(), Phase::ready());
    double last = 0;
    // Leaves out the last phase, which is ready. The kind is checked first, so that a fraction is
    // read only from a loading phase.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        ASSERT_EQ(seen[i].kind(), Phase::Kind::loading);
        EXPECT_GE(seen[i].fraction(), last);
        EXPECT_LE(seen[i].fraction(), 1.0);
        last = seen[i].fraction();
    }

    const std::string reply = analyzer.answer("Wie hoch ist der Betrag?", "[1] Rechnung über 119,00 EUR");
    // Trimming the reply once more changes nothing, so it arrived without spaces or line breaks at
    // its ends.
    EXPECT_EQ(reply, text::toUtf8(text::trimSpacesAndLineBreaks(text::fromUtf8(reply))));
    // The answer publishes no phase, which shows that the model loaded for the analysis is used
    // again.
    EXPECT_TRUE(takePhases().empty());
}

TEST_F(LlamaModelLoaderTest, FailedLoadIsPublishedAndTheNextCallRetries) {
    try {
        // The cache is still empty here, so the load has to turn to the hub and fails at the
        // closed port.
        analyzer.ensureLoaded();
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "Keine Verbindung zum Model-Hub möglich.");
    }
    EXPECT_EQ(state.phase(), Phase::failed("Keine Verbindung zum Model-Hub möglich."));

    placeModelInCache();
    // The same analyzer is called again: an earlier failure must not be kept as its result.
    EXPECT_NE(analyzer.ensureLoaded(), nullptr);
    EXPECT_EQ(state.phase(), Phase::ready());
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model hub on 127.0.0.1 that lists one file of "fildor-test/tiny" (size and SHA-256 of what it
// serves) and serves it, counting the downloads.
class TinyHub {
public:
    // The hash function takes a path, so the content goes through a temporary file. The server
    // member already exists when this body runs, but sha_ is set before anyone can ask for the
    // endpoint.
    explicit TinyHub(std::string content) : content_(std::move(content)) {
        const fs::path written = fs::temp_directory_path() / ("fildor-tiny-hub-" + std::to_string(getpid()));
        std::ofstream(written, std::ios::binary) << content_;
        sha_ = HubDownloader::sha256Of(written, {});
        fs::remove(written);
    }
    std::string endpoint() const { return server_.baseURL(); }
    int downloads() const { return downloads_; }

private:
    // Answers by the start of the request head. Size and hash are taken from content_ itself, so
    // the listing matches the served bytes even when they are no model. Other requests get a 404.
    std::string respond(const std::string& head) {
        if (head.starts_with("GET /api/models/fildor-test/tiny/revision/main")) {
            const std::string size = std::to_string(content_.size());
            return testing::httpReply(200, std::string(R"({"sha":")") + kCommit +
                                               R"(","siblings":[{"rfilename":"tiny-qwen2.gguf","size":)" + size +
                                               R"(,"lfs":{"sha256":")" + sha_ + R"(","size":)" + size + "}}]}");
        }
        // The space after the file name ends the path in the request line, so a longer name does
        // not match.
        if (head.starts_with(std::string("GET /fildor-test/tiny/resolve/") + kCommit + "/tiny-qwen2.gguf ")) {
            ++downloads_;
            return testing::httpReply(200, content_, "application/octet-stream");
        }
        return testing::httpReply(404, "");
    }

    std::string content_;
    std::string sha_;
    std::atomic<int> downloads_{0};
    // Declared last, so the members that respond uses are built before the server and destroyed
    // after it.
    testing::RawServer server_{testing::RawScript::responder([this](const std::string& head) { return respond(head); })};
};

TEST_F(LlamaModelLoaderTest, ADamagedCachedModelIsSetAsideAndFetchedAgainOnce) {
    const std::string model = readAll(testing::tinyModel());
    const std::string sha = HubDownloader::sha256Of(testing::tinyModel(), {});
    // The blob is named after the hash of the intact file and keeps that name when damaged, so the
    // name alone does not reveal the damage.
    const fs::path blob = cache / "models--fildor-test--tiny/blobs" / sha;
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Case> cases{
        {"cut short", [&] { fs::resize_file(blob, model.size() / 2); }},
        {"header overwritten",
         [&] {
             // Opening for both reading and writing does not truncate the file: 64 zero bytes
             // replace its start and the size stays the same.
             std::fstream bytes(blob, std::ios::binary | std::ios::in | std::ios::out);
             bytes << std::string(64, '\0');
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Removes what the previous case left, since placeModelInCache cannot copy over an
        // existing blob.
        fs::remove_all(cache);
        placeModelInCache();
        row.damage();
        TinyHub hub(model);
        LocalModelState local{{"fildor-test/tiny", "tiny-qwen2.gguf", "Tiny", 0.03}};
        MLXAnalyzer repaired{local, std::make_shared<LlamaModelLoader>(HubDownloader({hub.endpoint(), cache}),
                                                                       LlamaChatModel::Options{1})};
        EXPECT_NE(repaired.ensureLoaded(), nullptr);
        EXPECT_EQ(local.phase(), Phase::ready());
        EXPECT_EQ(hub.downloads(), 1);
        EXPECT_EQ(readAll(blob), model);
        EXPECT_FALSE(fs::exists(blob.string() + ".damaged"));  // kept only until the new file loaded
    }
}

TEST_F(LlamaModelLoaderTest, WhenTheFetchedFileFailsTooTheLoadFailsAndIsNotFetchedAgain) {
    // The hub itself lists and serves a file that is no model: set aside once, fetched once, then
    // left alone since it is exactly what the hub lists.
    placeModelInCache();
    const fs::path blob = cache / "models--fildor-test--tiny/blobs" / HubDownloader::sha256Of(testing::tinyModel(), {});
    // The sizes tell the files apart: 1000 bytes for the damaged blob, 4096 for what the hub
    // serves.
    fs::resize_file(blob, 1000);
    TinyHub hub(std::string(4096, 'x'));
    LocalModelState local{{"fildor-test/tiny", "tiny-qwen2.gguf", "Tiny", 0.03}};
    MLXAnalyzer loader{local, std::make_shared<LlamaModelLoader>(HubDownloader({hub.endpoint(), cache}),
                                                                 LlamaChatModel::Options{1})};
    const std::string text = "Das lokale Modell konnte nicht geladen werden: Die Datei ist kein lesbares GGUF-Modell.";
    // The first call sets the blob aside and downloads once. The second must fail with the same
    // text while the count stays at 1.
    for (int call = 0; call < 2; ++call) {
        try {
            loader.ensureLoaded();
            ADD_FAILURE() << "a file that is no model loaded";
        } catch (const AppError& error) {
            EXPECT_EQ(error.description(), text);
        }
        EXPECT_EQ(local.phase(), Phase::failed(text));
        EXPECT_EQ(hub.downloads(), 1);
    }
    // A size of 4096 here would mean that the fetched file had replaced the one set aside first.
    EXPECT_EQ(fs::file_size(blob.string() + ".damaged"), 1000u);  // the first file is kept
}

}  // namespace
}  // namespace fildor
