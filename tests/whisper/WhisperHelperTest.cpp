// The helper program for real, on tiny generated models and espeak-ng speech: the shapes of its
// messages, never the words (a random-weight model says nonsense).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "WhisperFixtures.h"
#include "core/ChildProcess.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using testing::whisperFixtures;

// One run of fildor-whisper, started as the recogniser starts it; its output is read as it comes.
class HelperProcess {
public:
    explicit HelperProcess(const std::filesystem::path& model, int intervalMs = 100) {
        const ChildProcess child =
            startChild({FILDOR_WHISPER_HELPER, "--model", model.string(), "--threads", "2", "--partial-interval-ms",
                        std::to_string(intervalMs)});
        pid_ = child.pid;
        input_ = child.input;
        reader_ = std::thread([this, fd = child.output] {
            std::string buffer;
            char block[4096];
            ssize_t n;
            while ((n = ::read(fd, block, sizeof block)) > 0) {
                buffer.append(block, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = buffer.find('\n')) != std::string::npos) {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(nlohmann::json::parse(buffer.substr(0, end)));
                    buffer.erase(0, end + 1);
                    changed_.notify_all();
                }
            }
            ::close(fd);
            std::lock_guard lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }

    ~HelperProcess() {
        closeInput();
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (reader_.joinable()) reader_.join();
    }

    // Writes `bytes` in pieces of `piece` bytes with `pause` between them, as a microphone does;
    // false when the helper stopped reading.
    bool feed(const std::string& bytes, std::size_t piece, std::chrono::milliseconds pause) {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t count = std::min(piece, bytes.size() - at);
            if (!writeToChild(input_, std::string_view(bytes).substr(at, count))) return false;
            std::this_thread::sleep_for(pause);
        }
        return true;
    }

    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }

    // Waits (at most 30 s) until a line with this event arrived or the output ended.
    bool waitForEvent(const std::string& event) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return ended_ || count(event) > 0; }) && count(event) > 0;
    }

    // Waits for the exit; the status as waitpid gives it.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (reader_.joinable()) reader_.join();
        return status;
    }

    void signal(int number) { ::kill(pid_, number); }

    std::vector<nlohmann::json> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::size_t count(const std::string& event) const {
        return std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) { return line["event"] == event; });
    }

    pid_t pid_ = 0;
    int input_ = -1;
    bool reaped_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> lines_;
    bool ended_ = false;
};

std::vector<std::string> events(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines) names.push_back(line["event"].get<std::string>());
    return names;
}

TEST(WhisperHelper, ReportsReadyPartialsAndOneFinal) {
    const auto& fixtures = whisperFixtures();
    HelperProcess helper(fixtures.model);
    // A tenth of a second of audio every 40 ms.
    helper.feed(fixtures.speech, 3200, 40ms);
    ASSERT_TRUE(helper.waitForEvent("partial"));
    helper.closeInput();
    const int status = helper.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const auto lines = helper.lines();
    const auto names = events(lines);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "ready");
    EXPECT_EQ(names.back(), "final");
    EXPECT_EQ(std::count(names.begin(), names.end(), "final"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "error"), 0);
    std::optional<std::string> previous;
    for (const auto& line : lines) {
        if (line["event"] == "ready") continue;
        ASSERT_TRUE(line["text"].is_string()) << line.dump();
        if (line["event"] == "partial") {
            EXPECT_NE(line["text"], previous.value_or("\x01")) << "a partial repeats only when the text changed";
            previous = line["text"].get<std::string>();
        }
    }
}

TEST(WhisperHelper, ShortUtteranceStillEndsWithOneFinal) {
    HelperProcess helper(whisperFixtures().model);
    helper.feed(whisperFixtures().speech.substr(0, 3200), 3200, 0ms);
    helper.closeInput();
    const int status = helper.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(events(helper.lines()), (std::vector<std::string>{"ready", "final"}));
}

struct BadModelCase {
    const char* name;
    std::function<std::filesystem::path()> model;
};

class WhisperHelperBadModel : public ::testing::TestWithParam<BadModelCase> {};

TEST_P(WhisperHelperBadModel, GivesOneErrorMessage) {
    // It ends on its own, with its input still open.
    HelperProcess helper(GetParam().model());
    const int status = helper.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto lines = helper.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "error");
    EXPECT_FALSE(lines[0]["message"].get<std::string>().empty());
    // Audio for a helper that has ended is refused; this process goes on (no SIGPIPE).
    EXPECT_FALSE(helper.feed(whisperFixtures().speech, 3200, 0ms));
}

INSTANTIATE_TEST_SUITE_P(
    Models, WhisperHelperBadModel,
    ::testing::Values(BadModelCase{"missing", [] { return whisperFixtures().missingModel; }},
                      BadModelCase{"corrupt", [] { return whisperFixtures().corruptModel; }},
                      BadModelCase{"english_only", [] { return whisperFixtures().englishOnlyModel; }}),
    [](const ::testing::TestParamInfo<BadModelCase>& info) { return std::string(info.param.name); });

TEST(WhisperHelper, SigtermEndsItWhileDecoding) {
    HelperProcess helper(whisperFixtures().model, 10);
    ASSERT_TRUE(helper.waitForEvent("ready"));
    helper.feed(whisperFixtures().speech, whisperFixtures().speech.size(), 0ms);
    // The input stays open: the helper keeps decoding what it has.
    std::this_thread::sleep_for(50ms);
    const auto sent = std::chrono::steady_clock::now();
    helper.signal(SIGTERM);
    const int status = helper.wait();
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace fildor
