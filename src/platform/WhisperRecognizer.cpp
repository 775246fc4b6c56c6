/*
 * Recognises speech by running one helper process per task, and obtains the model file that
 * process needs. prepare() has to settle model_ before startTask() can return a task: it answers
 * at once for a configured or cached model, and otherwise queues the caller until the single
 * download thread is done. Within a task, samples pass from append() through pending_ to the
 * writer thread, while the reader thread turns the helper's JSON lines into reports. Report
 * handlers therefore run on the reader thread, and the answers after a download on the download
 * thread.
 */
#include "platform/WhisperRecognizer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <system_error>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/AppError.h"
#include "core/ChildProcess.h"
#include "platform/HelperProgram.h"

namespace fildor {
namespace fs = std::filesystem;

namespace {

// One run of the helper. Audio goes to its standard input through a writer thread, so that the
// audio thread never waits on the pipe; a reader thread turns its output lines into reports.
class HelperTask final : public RecognitionTask, public std::enable_shared_from_this<HelperTask> {
public:
    // The threads start only once the object is complete. They get a plain pointer, because a
    // shared one would keep the task alive and its destructor, which ends and joins them, would
    // not run. Returns null when the process cannot be started.
    static std::shared_ptr<HelperTask> spawn(const fs::path& helper, const fs::path& model, const std::string& language,
                                             std::chrono::milliseconds interval,
                                             SpeechRecognizer::ReportHandler report) {
        ChildProcess child;
        try {
            child = startChild({helper.string(), "--model", model.string(), "--language", language,
                                "--partial-interval-ms", std::to_string(interval.count())});
        } catch (const std::system_error&) {
            return nullptr;
        }
        auto task = std::shared_ptr<HelperTask>(new HelperTask(child.pid, child.input, child.output, std::move(report)));
        task->writer_ = std::jthread([task = task.get()] { task->writeLoop(); });
        task->reader_ = std::jthread([task = task.get()] { task->readLoop(); });
        return task;
    }

    // The order matters: both loops are told to end, then joined, and only then is the output
    // descriptor closed, since the reader uses it until its join. The end of input is set here
    // again because cancel() returns early when it has run before.
    ~HelperTask() override {
        cancel();
        {
            std::lock_guard lock(mutex_);
            inputEnded_ = true;
        }
        wake_.notify_all();
        if (writer_.joinable()) writer_.join();
        if (reader_.joinable()) reader_.join();
        reap();
        ::close(output_);
    }

    void append(const std::int16_t* samples, std::size_t count) override {
        {
            std::lock_guard lock(mutex_);
            // Samples that come after the end are dropped, as the writer may already have closed
            // the pipe.
            if (inputEnded_) return;
            const auto* bytes = reinterpret_cast<const char*>(samples);
            // The samples travel as raw bytes in the machine's own byte order: 1600 samples add
            // 3200 bytes.
            pending_.insert(pending_.end(), bytes, bytes + count * sizeof(std::int16_t));
        }
        wake_.notify_all();
    }

    void endAudio() override {
        {
            std::lock_guard lock(mutex_);
            inputEnded_ = true;
        }
        wake_.notify_all();
    }

    void cancel() override {
        {
            // deliver() holds this lock while the handler runs, so when cancel() returns no report
            // is under way and none will follow. For the same reason the handler must not call
            // cancel() on its own task.
            std::lock_guard lock(reportMutex_);
            if (cancelled_) return;
            cancelled_ = true;
        }
        endAudio();
        // Decoding stops within milliseconds; the process is reaped when the task goes away.
        std::lock_guard lock(reapMutex_);
        // exited_ is checked under the lock that reap() holds: until the process has been waited
        // for, its number cannot pass to another process, so the signal cannot hit a stranger.
        if (!exited_) ::kill(pid_, SIGTERM);
    }

private:
    HelperTask(pid_t pid, int input, int output, SpeechRecognizer::ReportHandler report)
        : pid_(pid), input_(input), output_(output), report_(std::move(report)) {}

    // Takes everything pending in one go and writes it without the lock, so append() never waits
    // for a slow helper. Data and end flag are read together, so audio queued before the end is
    // still written before the loop stops. Closing the pipe is what tells the helper that no more
    // audio comes.
    void writeLoop() {
        for (;;) {
            std::string chunk;
            bool ended = false;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return inputEnded_ || !pending_.empty(); });
                chunk.assign(pending_.begin(), pending_.end());
                pending_.clear();
                ended = inputEnded_;
            }
            // A helper that is gone no longer reads; its reader reports why.
            if (!writeToChild(input_, chunk)) ended = true;
            if (ended) break;
        }
        ::close(input_);
    }

    // A read can end anywhere in a line, so the buffer keeps the unfinished rest until its newline
    // arrives; a last line without a newline is dropped. After the final text or an error the loop
    // still reads on to the end of output, so that the helper cannot block on a full pipe, but
    // further lines are ignored.
    void readLoop() {
        std::string buffer;
        char block[4096];
        bool finished = false;
        for (;;) {
            const ssize_t n = ::read(output_, block, sizeof block);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(block, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                if (!finished) finished = handleLine(line);
            }
        }
        // The helper ended without its final text: it failed (or ggml aborted it).
        if (!finished) deliver({std::nullopt, false, true});
        reap();
    }

    // True when the line ended the task.
    bool handleLine(const std::string& line) {
        // With exceptions switched off a malformed line becomes a discarded value, which is not an
        // object and is skipped. An exception leaving this thread would end the whole program.
        const auto message = nlohmann::json::parse(line, nullptr, false);
        if (!message.is_object() || !message.contains("event") || !message["event"].is_string()) return false;
        const std::string event = message["event"].get<std::string>();
        const auto text = [&]() -> std::optional<std::string> {
            if (message.contains("text") && message["text"].is_string()) return message["text"].get<std::string>();
            return std::nullopt;
        };
        if (event == "partial") {
            // The report's values are the text, whether it is the final one, and whether the task
            // failed. A missing or non-string text is passed on as no text.
            deliver({text(), false, false});
            return false;
        }
        if (event == "final") {
            deliver({text(), true, false});
            return true;
        }
        if (event == "error") {
            deliver({std::nullopt, false, true});
            return true;
        }
        return false;  // "ready" and anything newer
    }

    void deliver(RecognitionReport report) {
        std::lock_guard lock(reportMutex_);
        if (cancelled_) return;
        report_(std::move(report));
    }

    // Called by the reader at the end of output and by the destructor; whichever comes second
    // finds exited_ set. The wait is 200 steps of 10 ms, about two seconds, before SIGKILL. A
    // waitpid error other than EINTR means there is no child left to wait for.
    void reap() {
        std::lock_guard lock(reapMutex_);
        if (exited_) return;
        // SIGTERM was sent on cancel; give the helper a moment, then end it for sure.
        for (int i = 0; i < 200; ++i) {
            const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                exited_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

    const pid_t pid_;
    const int input_;
    const int output_;
    SpeechRecognizer::ReportHandler report_;

    // Guards pending_ and inputEnded_; wake_ is signalled after either changes.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<char> pending_;
    bool inputEnded_ = false;

    std::mutex reportMutex_;
    bool cancelled_ = false;

    std::mutex reapMutex_;
    std::atomic<bool> exited_{false};

    std::jthread writer_;
    std::jthread reader_;
};

}  // namespace

WhisperRecognizer::WhisperRecognizer() : WhisperRecognizer(Options{}) {}

WhisperRecognizer::WhisperRecognizer(Options options)
    : options_(std::move(options)), downloader_(options_.hub) {
    if (options_.helper.empty()) options_.helper = defaultHelper();
}

WhisperRecognizer::~WhisperRecognizer() {
    downloader_thread_ = {};  // the download is cancelled and joined; the ".part" file stays
}

fs::path WhisperRecognizer::defaultHelper() { return HelperProgram::locate("fildor-whisper"); }

void WhisperRecognizer::requestAuthorization(AuthorizationHandler done) {
    // Granted, but answered later as on every platform that asks the user.
    std::thread([done = std::move(done)] { done(true); }).detach();
}

std::optional<fs::path> WhisperRecognizer::pinnedCachedModel() const {
    const auto path = downloader_.cached(options_.repo, options_.revision, options_.file);
    if (!path) return std::nullopt;
    // Blobs are named by their SHA-256, which the downloader checked before it named them.
    std::error_code error;
    // canonical() resolves links, so the name compared is that of the blob itself.
    const fs::path blob = fs::canonical(*path, error);
    if (error || blob.filename().string() != options_.sha256) return std::nullopt;
    return blob;
}

// A configured model is taken as it is, without a checksum comparison. The lock is released before
// done() is called, so the callback may itself call startTask(), which takes the same lock.
void WhisperRecognizer::prepare(ProgressHandler progress, ReadyHandler done) {
    std::unique_lock lock(mutex_);
    if (options_.model) {
        model_ = options_.model;
        lock.unlock();
        done(std::nullopt);
        return;
    }
    if (!model_) model_ = pinnedCachedModel();
    if (model_) {
        lock.unlock();
        done(std::nullopt);
        return;
    }
    waiters_.push_back({std::move(progress), std::move(done)});
    // A caller that arrives during a download only joins the waiters and is answered together with
    // the others.
    if (downloading_) return;
    downloading_ = true;
    downloader_thread_ = std::jthread([this](std::stop_token stop) { download(stop); });
}

void WhisperRecognizer::download(std::stop_token stop) {
    std::optional<std::string> failure;
    std::optional<fs::path> model;
    try {
        const fs::path path = downloader_.fetch(
            options_.repo, options_.revision, options_.file,
            [this](double fraction) {
                // The handlers are copied under the lock and called without it, so they can call
                // back into this object. The list is read afresh each time, so a caller that
                // joined midway gets progress from then on.
                std::vector<ProgressHandler> handlers;
                {
                    std::lock_guard lock(mutex_);
                    for (const auto& waiter : waiters_) {
                        if (waiter.progress) handlers.push_back(waiter.progress);
                    }
                }
                for (const auto& handler : handlers) handler(fraction);
            },
            stop);
        std::error_code error;
        const fs::path blob = fs::canonical(path, error);
        if (error || blob.filename().string() != options_.sha256) {
            failure = "Das geladene Sprachmodell ist nicht das erwartete (Prüfsumme stimmt nicht).";
        } else {
            model = blob;
        }
    } catch (const AppError& error) {
        failure = error.description();
    } catch (const std::exception&) {
        failure = "Das Sprachmodell konnte nicht geladen werden.";
    }
    std::vector<Waiter> waiters;
    {
        // Done in one locked step: a prepare() call either is in the swapped list or finds
        // downloading_ false and looks for the model again. After a failure model_ is empty, so
        // the next call can retry.
        std::lock_guard lock(mutex_);
        model_ = model;
        waiters.swap(waiters_);
        downloading_ = false;
    }
    // Once a stop is requested, as the destructor does, the waiters are not called.
    if (stop.stop_requested()) return;
    for (auto& waiter : waiters) waiter.done(failure);
}

std::shared_ptr<RecognitionTask> WhisperRecognizer::startTask(ReportHandler report) {
    std::optional<fs::path> model;
    {
        std::lock_guard lock(mutex_);
        model = model_;
    }
    if (!model) return nullptr;
    return HelperTask::spawn(options_.helper, *model, options_.language, options_.partialInterval, std::move(report));
}

}  // namespace fildor
