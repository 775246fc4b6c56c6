/*
 * Runs HubDownloader against a local HTTP server and checks the files it leaves in its cache. A
 * first fetch reads the listing, which gives commit, size and SHA-256, then loads into a .part
 * file in the blobs folder; once size and checksum match, the file is reachable through a link in
 * the snapshots folder. The fixture gives FakeHub random content and its hash, and tests flip the
 * hub's switches between fetches. Afterwards they look at the error, the kept part, the request
 * counters or the Range headers.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ai/HubDownloader.h"
#include "core/AppError.h"
#include "support/RawServer.h"

namespace fildor {
namespace {
namespace fs = std::filesystem;

// The listing for "main" names this commit, and the download path contains it, so a fetch has to
// resolve the branch first.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kRepo = "fildor-test/tiny-GGUF";
constexpr const char* kFile = "tiny-q4_k_m.gguf";

// Reads in binary mode to compare exact bytes. A file that cannot be opened gives an empty string,
// not an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model hub on 127.0.0.1: the file listing and one file with range support, and switches
// that make it drop the connection, serve slowly, send other bytes or list another size.
class FakeHub {
public:
    explicit FakeHub(std::string content) : content_(std::move(content)) {
        // The handlers capture this and run on the server's threads while the test thread flips
        // switches and reads counters. That is why those members are atomic and the list of ranges
        // has a mutex.
        server_.Get("/api/models/" + std::string(kRepo) + "/revision/main", [this](const httplib::Request&,
                                                                                    httplib::Response& res) {
            ++listings;
            nlohmann::json siblings = nlohmann::json::array();
            // Listed without an lfs block and therefore without a checksum, which the test for
            // missing checksums relies on.
            siblings.push_back({{"rfilename", "README.md"}, {"size", 12}});
            siblings.push_back({{"rfilename", kFile},
                                {"size", listedSize()},
                                {"lfs", {{"sha256", sha256}, {"size", listedSize()}, {"pointerSize", 134}}}});
            res.set_content(nlohmann::json{{"id", kRepo}, {"sha", kCommit}, {"siblings", siblings}}.dump(),
                            "application/json");
        });
        server_.Get("/" + std::string(kRepo) + "/resolve/" + kCommit + "/" + kFile,
                    [this](const httplib::Request& req, httplib::Response& res) {
                        ++downloads;
                        {
                            std::lock_guard lock(mutex_);
                            // A request without a Range header is recorded as an empty string, so
                            // the list shows one entry per download request.
                            ranges.push_back(req.get_header_value("Range"));
                        }
                        // Refuses only requests that carry a range; a download from the start
                        // still works with the switch on.
                        if (refuseRange && !req.ranges.empty()) {
                            res.status = 416;
                            return;
                        }
                        // A server without range support answers 200 with the whole file.
                        if (ignoreRange) const_cast<httplib::Request&>(req).ranges.clear();
                        // httplib calls the provider again and again until the length is sent. For
                        // a range request the offset starts at the beginning of the range, so it
                        // is a position in the whole file.
                        res.set_content_provider(
                            content_.size(), "application/octet-stream",
                            [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                // Returning false breaks the connection off. As the offset counts
                                // in the whole file, a resume at or beyond dropAt would be dropped
                                // at once, so tests set it back to 0 first.
                                if (dropAt && offset >= dropAt) return false;
                                if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                // Chunks of at most 64 KiB split the content into 49 calls, so
                                // slow mode with its 5 ms per call stretches a full download to at
                                // least 245 ms.
                                std::size_t count = std::min<std::size_t>(length, 64 * 1024);
                                // Shortens the last chunk so that exactly dropAt bytes go out
                                // before the break, which lets a test predict the size of the kept
                                // part.
                                if (dropAt && offset < dropAt) count = std::min(count, dropAt - offset);
                                std::string chunk = content_.substr(offset, count);
                                // Changes the first byte of the chunk but not its length, so the
                                // size still matches and just the checksum can reveal it.
                                if (corrupt) chunk[0] = static_cast<char>(chunk[0] ^ 0x55);
                                sink.write(chunk.data(), chunk.size());
                                return true;
                            });
                    });
        // Port 0 is not known until the system picks a free one here. The routes are registered
        // before that, and the constructor returns once the server runs, so endpoint() can be used
        // right away.
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeHub() { stop(); }

    // Tests may call this to take the hub offline, and the destructor calls it again; joinable is
    // false after the first join. Without the join, destroying a running std::thread would end the
    // process.
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port); }
    // A negative offset works although the sum is unsigned, because it wraps around: 3145745 with
    // -10 gives 3145735.
    std::uint64_t listedSize() const { return content_.size() + sizeOffset; }
    std::vector<std::string> rangesSeen() {
        std::lock_guard lock(mutex_);
        return ranges;
    }

    // Not atomic, so it has to be set before the first request, as the fixture's constructor does.
    std::string sha256;
    std::atomic<int> listings{0};
    std::atomic<int> downloads{0};
    // 0 means that the connection is not dropped.
    std::atomic<std::size_t> dropAt{0};
    std::atomic<bool> slow{false};
    std::atomic<bool> corrupt{false};
    std::atomic<int> sizeOffset{0};
    std::atomic<bool> ignoreRange{false};
    std::atomic<bool> refuseRange{false};
    int port = 0;

private:
    std::string content_;
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> ranges;
};

std::string randomBytes(std::size_t size) {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class HubDownloaderTest : public ::testing::Test {
protected:
    HubDownloaderTest() {
        const fs::path written = cache / "content";
        fs::create_directories(cache);
        // The temporary stream is closed at the end of this statement, so the content is fully
        // written before the next line hashes it.
        std::ofstream(written, std::ios::binary) << content;
        // Uses the downloader's own hash function; the test with the known text "abc" checks that
        // function separately.
        hub.sha256 = HubDownloader::sha256Of(written, {});
        fs::remove(written);
    }
    ~HubDownloaderTest() override { fs::remove_all(cache); }

    // Builds a new downloader per call, so whatever a later fetch reuses must come from the cache
    // folder and not from memory.
    HubDownloader downloader() const { return HubDownloader({hub.endpoint(), cache, std::chrono::seconds(5),
                                                             std::chrono::seconds(5)}); }
    // The cache turns the slash of the repository name into two dashes and puts "models--" in
    // front.
    fs::path repoFolder() const { return cache / "models--fildor-test--tiny-GGUF"; }
    fs::path part() const { return repoFolder() / "blobs" / (hub.sha256 + ".part"); }

    // Process id and test name keep parallel runs and tests apart. The name can be read here
    // because the fixture is constructed while its test is the current one.
    fs::path cache = fs::temp_directory_path() / ("fildor-hub-" + std::to_string(getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Has to be declared before hub, which is initialised from it; members are built in the order
    // of their declaration. The extra 17 bytes keep the size from being a multiple of the chunk
    // size.
    std::string content = randomBytes(3 * 1024 * 1024 + 17);
    FakeHub hub{content};
};

// Returns the AppError of a fetch that is expected to fail. Other exception types pass through to
// the test.
AppError fetchError(const HubDownloader& downloader, const std::string& repo, const std::string& file,
                    std::stop_token stop = {}) {
    try {
        downloader.fetch(repo, "main", file, nullptr, stop);
    } catch (const AppError& error) {
        return error;
    }
    // FAIL cannot be used here because it returns without a value. The failure is recorded, and an
    // empty error lets the caller's checks run on.
    ADD_FAILURE() << "fetch succeeded";
    return AppError("", 0, "");
}

TEST(HubDownloaderHash, Sha256OfKnownText) {
    const fs::path file = fs::temp_directory_path() / ("fildor-sha-" + std::to_string(getpid()));
    std::ofstream(file) << "abc";
    EXPECT_EQ(HubDownloader::sha256Of(file, {}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    fs::remove(file);
}

TEST_F(HubDownloaderTest, FirstDownloadLandsInTheHubCacheLayoutWithProgress) {
    std::vector<double> progress;
    const fs::path path = downloader().fetch(kRepo, "main", kFile, [&](double f) { progress.push_back(f); }, {});

    EXPECT_EQ(path, repoFolder() / "snapshots" / kCommit / kFile);
    // The link is relative: from the commit's folder two levels up lead to the repository folder,
    // and from there into blobs. It stays valid if the whole cache is moved.
    EXPECT_EQ(fs::read_symlink(path), fs::path("../../blobs") / hub.sha256);
    EXPECT_EQ(readFile(path), content);
    // The stored commit lets a later fetch of "main" find its snapshot without asking the hub.
    EXPECT_EQ(readFile(repoFolder() / "refs" / "main"), kCommit);
    EXPECT_FALSE(fs::exists(part()));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0);
    EXPECT_EQ(progress.back(), 1.0);
    // One download request without a range: with no part on disk there is nothing to resume.
    EXPECT_EQ(hub.rangesSeen(), (std::vector<std::string>{""}));
}

TEST_F(HubDownloaderTest, LaterFetchesComeFromTheCacheWithoutTheHub) {
    const fs::path first = downloader().fetch(kRepo, "main", kFile, nullptr, {});
    // With the hub gone, anything below that still needed the network would fail. The counters at
    // the end confirm that the first fetch made the only requests.
    hub.stop();
    EXPECT_EQ(downloader().cached(kRepo, "main", kFile), first);
    EXPECT_EQ(downloader().fetch(kRepo, "main", kFile, nullptr, {}), first);
    // Asking by commit instead of branch must lead to the same cached file.
    EXPECT_EQ(downloader().fetch(kRepo, kCommit, kFile, nullptr, {}), first);
    EXPECT_EQ(hub.listings, 1);
    EXPECT_EQ(hub.downloads, 1);
}

TEST_F(HubDownloaderTest, ResumesWithARangeAfterADroppedConnection) {
    hub.dropAt = 1024 * 1024;
    const AppError dropped = fetchError(downloader(), kRepo, kFile);
    EXPECT_EQ(dropped.domain(), AppError::kUrlDomain);
    EXPECT_NE(dropped.description().find("fortgesetzt"), std::string::npos);
    ASSERT_TRUE(fs::exists(part()));
    const auto kept = fs::file_size(part());
    // The hub sent exactly 1 MiB before the break, and all of it must be on disk.
    EXPECT_EQ(kept, 1024u * 1024u);

    hub.dropAt = 0;
    const fs::path path = downloader().fetch(kRepo, "main", kFile, nullptr, {});
    EXPECT_EQ(readFile(path), content);
    // The second request asks for "bytes=1048576-", the first byte not yet on disk. Because the
    // content also matches, the rest was appended at the right place.
    EXPECT_EQ(hub.rangesSeen(), (std::vector<std::string>{"", "bytes=" + std::to_string(kept) + "-"}));
    EXPECT_FALSE(fs::exists(part()));
}

TEST_F(HubDownloaderTest, ResumeAgainstServersWithoutRangesStartsOver) {
    for (bool refuse : {false, true}) {
        // Removes the finished file of the round before; otherwise the fetch that should be
        // dropped would succeed from the cache.
        fs::remove_all(cache);
        hub.dropAt = 1024 * 1024;
        fetchError(downloader(), kRepo, kFile);
        ASSERT_TRUE(fs::exists(part()));

        hub.dropAt = 0;
        hub.ignoreRange = !refuse;
        hub.refuseRange = refuse;
        if (refuse) {
            // 416: what was kept cannot be continued; it is discarded, and the next try starts anew.
            fetchError(downloader(), kRepo, kFile);
            EXPECT_FALSE(fs::exists(part()));
            hub.refuseRange = false;
        }
        const fs::path path = downloader().fetch(kRepo, "main", kFile, nullptr, {});
        // If the full answer were appended to the kept part, the file would be 1 MiB too long, so
        // equal content proves that the part was dropped.
        EXPECT_EQ(readFile(path), content) << (refuse ? "416" : "200 without range");
        hub.ignoreRange = false;
    }
}

TEST_F(HubDownloaderTest, FileThatDoesNotMatchItsListingIsDiscarded) {
    // The corrupt case keeps the size and breaks the hash. The other two leave the bytes alone and
    // shift the listed size: 3145755 or 3145735 against 3145745 real bytes.
    const struct {
        bool corrupt;
        int sizeOffset;
        const char* words;
    } cases[] = {
        {true, 0, "Prüfsumme"},
        {false, 10, "Größe"},
        {false, -10, "Größe"},
    };
    for (const auto& c : cases) {
        hub.corrupt = c.corrupt;
        hub.sizeOffset = c.sizeOffset;
        const AppError error = fetchError(downloader(), kRepo, kFile);
        EXPECT_EQ(error.domain(), "hub");
        EXPECT_NE(error.description().find(c.words), std::string::npos) << error.description();
        // Neither the part nor the blob may stay behind. A kept part would make the next try
        // resume from bytes that already failed the check.
        EXPECT_FALSE(fs::exists(part()));
        EXPECT_FALSE(fs::exists(repoFolder() / "blobs" / hub.sha256));
        EXPECT_FALSE(downloader().cached(kRepo, "main", kFile));
    }
}

TEST_F(HubDownloaderTest, MissingRepositoriesFilesAndChecksumsFailInGerman) {
    // In these cases code 1 marks names refused for their form, such as paths that climb out of
    // the folder, code 2 things the hub does not have, and code 4 a file without a checksum. The
    // download count of 0 shows that all of them fail before file data is requested.
    const struct {
        const char* repo;
        const char* file;
        int code;
        const char* text;
    } cases[] = {
        {"fildor-test/unknown", kFile, 2, "Das Modell „fildor-test/unknown“ gibt es im Model-Hub nicht."},
        {kRepo, "other.gguf", 2, "Die Datei „other.gguf“ gibt es im Modell „fildor-test/tiny-GGUF“ nicht."},
        {kRepo, "README.md", 4, "Der Model-Hub nennt für „README.md“ keine Prüfsumme; die Datei wird nicht geladen."},
        {"../etc", kFile, 1, "„../etc“ ist keine gültige Modellkennung des Model-Hubs."},
        {"a/b/c", kFile, 1, "„a/b/c“ ist keine gültige Modellkennung des Model-Hubs."},
        {kRepo, "../../x.gguf", 1, "„../../x.gguf“ ist kein gültiger Dateiname im Model-Hub."},
    };
    for (const auto& c : cases) {
        const AppError error = fetchError(downloader(), c.repo, c.file);
        EXPECT_EQ(error.code(), c.code) << c.repo << " " << c.file;
        EXPECT_EQ(error.description(), c.text);
    }
    EXPECT_EQ(hub.downloads, 0);
}

TEST_F(HubDownloaderTest, StopEndsADownloadAndKeepsWhatArrived) {
    hub.slow = true;
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    try {
        // The stop comes from inside the progress callback, so it falls into the running transfer:
        // a tenth of the content is passed after about five chunks of 64 KiB.
        downloader().fetch(kRepo, "main", kFile, [&](double f) { if (f > 0.1) stop.request_stop(); },
                           stop.get_token());
        FAIL();
    } catch (const AppError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // The part must hold some but not all of the content: a later fetch can then resume, and the
    // stop really came midway.
    ASSERT_TRUE(fs::exists(part()));
    EXPECT_GT(fs::file_size(part()), 0u);
    EXPECT_LT(fs::file_size(part()), content.size());
}

TEST_F(HubDownloaderTest, UnreachableHubFailsWithConnectionError) {
    hub.stop();
    const AppError error = fetchError(downloader(), kRepo, kFile);
    EXPECT_EQ(error.domain(), AppError::kUrlDomain);
    EXPECT_EQ(error.description(), "Keine Verbindung zum Model-Hub möglich.");
}

TEST_F(HubDownloaderTest, AnEndpointThatDoesNotSpeakHttpIsABadServerResponse) {
    // The server sends a banner that is not HTTP and leaves the connection open. The error must
    // name the Model-Hub, unlike the general message of HttpClient for the same fault.
    testing::RawServer banner(testing::RawScript::banner("SSH-2.0-OpenSSH_9.2p1\r\n"));
    const AppError error =
        fetchError(HubDownloader({banner.baseURL(), cache, std::chrono::seconds(5), std::chrono::seconds(5)}), kRepo,
                   kFile);
    EXPECT_EQ(error.domain(), AppError::kUrlDomain);
    EXPECT_EQ(error.code(), -1011);
    EXPECT_EQ(error.description(), "Der Model-Hub hat eine ungültige Antwort gesendet.");
}

TEST(HubDownloaderDefaults, EndpointAndCacheFollowTheHubsEnvironment) {
    setenv("HF_ENDPOINT", "http://127.0.0.1:8080/", 1);
    // The trailing slash is cut off, so that paths starting with a slash can be appended.
    EXPECT_EQ(HubDownloader::defaultEndpoint(), "http://127.0.0.1:8080");
    unsetenv("HF_ENDPOINT");
    EXPECT_EQ(HubDownloader::defaultEndpoint(), "https://huggingface.co");

    // Clears values that the test run may have inherited. The steps below then add the variables
    // from weakest to strongest and leave the earlier ones set, so each result shows that the new
    // one wins: XDG_CACHE_HOME, then HF_HOME, then HF_HUB_CACHE, which is used as it stands.
    unsetenv("HF_HUB_CACHE");
    unsetenv("HF_HOME");
    setenv("XDG_CACHE_HOME", "/x/cache", 1);
    EXPECT_EQ(HubDownloader::defaultCacheFolder(), fs::path("/x/cache/huggingface/hub"));
    setenv("HF_HOME", "/h", 1);
    EXPECT_EQ(HubDownloader::defaultCacheFolder(), fs::path("/h/hub"));
    setenv("HF_HUB_CACHE", "/c", 1);
    EXPECT_EQ(HubDownloader::defaultCacheFolder(), fs::path("/c"));
}

}  // namespace
}  // namespace fildor
