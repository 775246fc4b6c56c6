// The recogniser behind dictation, with the real helper on a tiny generated model: its tasks, the
// model download through a model hub on 127.0.0.1 with the pinned checksum, and a whole dictation
// through SpeechInput.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "WhisperFixtures.h"
#include "ai/HubDownloader.h"
#include "app/SpeechInput.h"
#include "platform/WhisperRecognizer.h"
#include "support/TemporaryFolder.h"
#include "support/http/ScriptedServer.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using testing::whisperFixtures;

// Reports as they arrive from the helper's reader thread.
class Reports {
public:
    // The handler keeps a pointer to this object, so the tests declare their Reports before the
    // task, which is then destroyed first.
    SpeechRecognizer::ReportHandler handler() {
        return [this](RecognitionReport report) {
            std::lock_guard lock(mutex_);
            reports_.push_back(std::move(report));
            changed_.notify_all();
        };
    }
    // Looks at the newest report only and returns false when the time runs out. A failure counts
    // as an ending too, so callers still have to check which of the two arrived.
    bool waitForLast() {
        std::unique_lock lock(mutex_);
        // Only a guard against a hang: a transcription on a busy machine can take long.
        return changed_.wait_for(lock, 120s, [&] {
            return !reports_.empty() && (reports_.back().isFinal || reports_.back().failed);
        });
    }
    // Returns a copy taken under the lock, so a test can walk through it while further reports may
    // still come in.
    std::vector<RecognitionReport> all() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecognitionReport> reports_;
};

// Names a model file directly and leaves the hub settings alone, so tests using this need no
// server.
WhisperRecognizer::Options localModel(const std::filesystem::path& model) {
    WhisperRecognizer::Options options;
    options.helper = FILDOR_WHISPER_HELPER;
    options.model = model;
    options.partialInterval = 100ms;
    return options;
}

// The fixture holds bytes but the task takes 16-bit samples, hence half the count: 32000 bytes
// become 16000 samples.
void appendSpeech(RecognitionTask& task, const std::string& pcm) {
    task.append(reinterpret_cast<const std::int16_t*>(pcm.data()), pcm.size() / 2);
}

// Turns the callback into a blocking call. The callback refers to the local promise, which stays
// alive because get() waits for the answer; a second answer would make set_value throw.
bool prepared(WhisperRecognizer& recognizer) {
    std::promise<std::optional<std::string>> answer;
    recognizer.prepare(nullptr, [&](std::optional<std::string> failure) { answer.set_value(failure); });
    return !answer.get_future().get().has_value();
}

TEST(WhisperRecognizer, TaskDeliversOneFinalAfterTheAudioEnds) {
    WhisperRecognizer recognizer(localModel(whisperFixtures().model));
    ASSERT_TRUE(prepared(recognizer));
    Reports reports;
    auto task = recognizer.startTask(reports.handler());
    ASSERT_TRUE(task);
    appendSpeech(*task, whisperFixtures().speech);
    task->endAudio();
    ASSERT_TRUE(reports.waitForLast());
    const auto all = reports.all();
    EXPECT_TRUE(all.back().isFinal);
    EXPECT_TRUE(all.back().text.has_value());
    // Counts both kinds of ending together, so a failure reported in addition to the final text
    // would also break the test.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& r) { return r.isFinal || r.failed; }), 1);
}

TEST(WhisperRecognizer, UnreadableModelEndsTheTaskAsFailed) {
    WhisperRecognizer recognizer(localModel(whisperFixtures().corruptModel));
    // Preparing succeeds even with a corrupt file; the damage only shows once a task runs on it.
    ASSERT_TRUE(prepared(recognizer));
    Reports reports;
    auto task = recognizer.startTask(reports.handler());
    ASSERT_TRUE(task);
    // No audio is sent and endAudio is not called: the failure has to arrive by itself.
    ASSERT_TRUE(reports.waitForLast());
    EXPECT_TRUE(reports.all().back().failed);
}

TEST(WhisperRecognizer, CancelledTaskReportsNothingMore) {
    WhisperRecognizer recognizer(localModel(whisperFixtures().model));
    ASSERT_TRUE(prepared(recognizer));
    Reports reports;
    auto task = recognizer.startTask(reports.handler());
    appendSpeech(*task, whisperFixtures().speech);
    task->cancel();
    // Timing starts after cancel(), so the limit covers just the destruction of the task.
    const auto start = std::chrono::steady_clock::now();
    task.reset();  // reaps the helper
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // Read after the task is gone, and it demands no reports at all, not even a partial from the
    // audio already appended.
    EXPECT_TRUE(reports.all().empty());
}

TEST(WhisperRecognizer, MissingHelperStartsNoTask) {
    auto options = localModel(whisperFixtures().model);
    options.helper = "/nonexistent/fildor-whisper";
    WhisperRecognizer recognizer(options);
    // Preparation is about the model, so it succeeds here; the absent program is noticed when a
    // task is started.
    ASSERT_TRUE(prepared(recognizer));
    EXPECT_EQ(recognizer.startTask([](RecognitionReport) {}), nullptr);
}

// A model hub on 127.0.0.1 that lists and serves the tiny model.
struct Hub {
    explicit Hub(const std::filesystem::path& model) {
        std::ifstream in(model, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        content = bytes.str();
        // Computed from the very file that is served, so the listing, the download and the
        // expected checksum in options() agree.
        sha256 = HubDownloader::sha256Of(model, {});
        const nlohmann::json listing = {
            {"id", "ggerganov/whisper.cpp"},
            {"sha", kCommit},
            {"siblings",
             {{{"rfilename", "ggml-base-q5_1.bin"},
               {"size", content.size()},
               {"lfs", {{"sha256", sha256}, {"size", content.size()}, {"pointerSize", 134}}}}}}};
        server.script("GET", "/api/models/ggerganov/whisper.cpp/revision/main", {200, listing.dump()});
        server.script("GET", std::string("/ggerganov/whisper.cpp/resolve/") + kCommit + "/ggml-base-q5_1.bin",
                      testing::ScriptedResponse(200, content).withContentType("application/octet-stream"));
    }

    // Sets no model path, so the recogniser has to fetch the model from this hub into the given
    // cache folder.
    WhisperRecognizer::Options options(const testing::TemporaryFolder& cache) const {
        WhisperRecognizer::Options options;
        options.helper = FILDOR_WHISPER_HELPER;
        options.hub = {server.baseURL(), cache.path(), std::chrono::seconds(5), std::chrono::seconds(5)};
        options.sha256 = sha256;
        options.partialInterval = 100ms;
        return options;
    }

    // Counts requests for the file itself; the listing request has no "/resolve/" in its path and
    // is left out.
    std::size_t downloads() const {
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.path.find("/resolve/") != std::string::npos; });
    }

    // Used in the listing and in the download path alike. The file is served only under this
    // commit, not under "main".
    static constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
    testing::ScriptedServer server;
    std::string content;
    std::string sha256;
};

TEST(WhisperRecognizer, DownloadsTheModelOnceForEveryoneWaiting) {
    Hub hub(whisperFixtures().model);
    testing::TemporaryFolder cache;
    WhisperRecognizer recognizer(hub.options(cache));

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::string>> answers;
    std::atomic<double> lastProgress{0};
    // The second call is made without waiting for the first answer, so both can share one
    // download.
    for (int i = 0; i < 2; ++i) {
        recognizer.prepare([&](double fraction) { lastProgress = fraction; },
                           [&](std::optional<std::string> failure) {
                               std::lock_guard lock(mutex);
                               answers.push_back(failure);
                               changed.notify_all();
                           });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return answers.size() == 2; }));
    }
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(lastProgress.load(), 1.0);
    EXPECT_EQ(hub.downloads(), 1u);

    // Cached now: ready at once, without the hub.
    EXPECT_TRUE(prepared(recognizer));
    // A fresh recogniser on the same folder shows that the model is found on disk and not just
    // remembered by the first object.
    WhisperRecognizer later(hub.options(cache));
    EXPECT_TRUE(prepared(later));
    EXPECT_EQ(hub.downloads(), 1u);
    Reports reports;
    auto task = later.startTask(reports.handler());
    ASSERT_TRUE(task);
    appendSpeech(*task, whisperFixtures().speech);
    task->endAudio();
    ASSERT_TRUE(reports.waitForLast());
    EXPECT_TRUE(reports.all().back().isFinal);
}

TEST(WhisperRecognizer, RefusesAModelWithAnotherChecksum) {
    Hub hub(whisperFixtures().model);
    testing::TemporaryFolder cache;
    auto options = hub.options(cache);
    // Has the length of a SHA-256 in hex but does not match the served file, so the download
    // itself works and the comparison fails.
    options.sha256 = std::string(64, '0');
    WhisperRecognizer recognizer(options);
    std::promise<std::optional<std::string>> answer;
    recognizer.prepare(nullptr, [&](std::optional<std::string> failure) { answer.set_value(failure); });
    const auto failure = answer.get_future().get();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("Prüfsumme"), std::string::npos) << *failure;
    // A refused model must not be usable afterwards either.
    EXPECT_EQ(recognizer.startTask([](RecognitionReport) {}), nullptr);
}

TEST(WhisperRecognizer, UnreachableHubGivesTheReason) {
    testing::TemporaryFolder cache;
    WhisperRecognizer::Options options;
    options.helper = FILDOR_WHISPER_HELPER;
    // Nothing listens on this port, so the connection fails and the answer must carry a message
    // instead of never coming.
    options.hub = {"http://127.0.0.1:" + std::to_string(testing::ScriptedServer::closedPort()), cache.path(),
                   std::chrono::seconds(5), std::chrono::seconds(5)};
    WhisperRecognizer recognizer(options);
    std::promise<std::optional<std::string>> answer;
    recognizer.prepare(nullptr, [&](std::optional<std::string> failure) { answer.set_value(failure); });
    const auto failure = answer.get_future().get();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->empty());
}

// A microphone that plays the spoken sentence in real time from its own thread.
class PlayingAudio final : public AudioSource {
public:
    explicit PlayingAudio(std::string pcm) : pcm_(std::move(pcm)) {}
    ~PlayingAudio() override { stop(); }
    bool start(Tap tap) override {
        // Ends an earlier playback first, so two threads never feed a tap at once.
        stop();
        running_ = true;
        player_ = std::jthread([this, tap = std::move(tap)](std::stop_token stop) {
            // 3200 bytes are 1600 samples, a tenth of a second of audio, and one such piece goes
            // out every 50 ms. The last piece may be shorter. The stop request is checked between
            // pieces.
            for (std::size_t at = 0; at < pcm_.size() && !stop.stop_requested(); at += 3200) {
                const std::size_t count = std::min<std::size_t>(3200, pcm_.size() - at);
                tap(reinterpret_cast<const std::int16_t*>(pcm_.data() + at), count / 2);
                std::this_thread::sleep_for(50ms);
            }
        });
        return true;
    }
    void stop() override {
        // Assigning an empty jthread requests a stop and joins the old thread, so the tap is not
        // called after this returns. It must not be called from within the tap, since the thread
        // would then join itself.
        player_ = {};
        running_ = false;
    }
    bool isRunning() const override { return running_; }

private:
    std::string pcm_;
    std::jthread player_;
    // Stays true after the sentence has been played to its end, like a microphone in a silent
    // room; only stop() clears it. The player thread does not touch it.
    bool running_ = false;
};

TEST(WhisperRecognizer, WholeDictationDeliversTextOnce) {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    // Jobs may be posted from other threads; they are queued here and run one by one in the loop
    // below, on the test's own thread.
    const auto post = [&](std::function<void()> job) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(job));
        changed.notify_all();
    };
    PlayingAudio audio(whisperFixtures().speech);
    // Generous first silence and grace: a transcription on a busy machine can take long.
    SpeechInput::Timing timing{90s, 400ms, 60s};
    SpeechInput speech(std::make_shared<WhisperRecognizer>(localModel(whisperFixtures().model)), audio,
                       Clock::system(), post, timing);
    std::vector<std::string> delivered;
    int transcriptChanges = 0;
    // The comparison adds 1 for a transcript change and 0 for changes of other fields.
    speech.observe([&](SpeechInput::Field field) { transcriptChanges += field == SpeechInput::Field::transcript; });
    speech.start("item", [&](const std::string& text) { delivered.push_back(text); });

    const auto deadline = std::chrono::steady_clock::now() + 200s;
    bool wasListening = false;
    // Listening may begin only after some jobs have run, so the loop ends once it has been seen on
    // and is off again, or at the deadline.
    while (std::chrono::steady_clock::now() < deadline && (!wasListening || speech.listening())) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            // The short wait lets the loop check the deadline and the listening state even when no
            // job arrives.
            if (!changed.wait_for(lock, 100ms, [&] { return !queue.empty(); })) continue;
            job = std::move(queue.front());
            queue.pop_front();
        }
        // Runs without the lock, because a job that posts another one would otherwise block on the
        // same mutex.
        job();
        wasListening = wasListening || speech.listening();
    }
    EXPECT_FALSE(speech.listening());
    EXPECT_EQ(speech.error(), std::nullopt);
    EXPECT_GE(transcriptChanges, 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_FALSE(delivered[0].empty());
}

}  // namespace
}  // namespace fildor
