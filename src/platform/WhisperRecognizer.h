#pragma once
// German dictation offline: each recognition task is one run of the helper program
// fildor-whisper, which gets the utterance's audio on its standard input and answers with one JSON
// line per event. The whisper model comes from the model hub on first use, through the same
// downloader and cache as the local language model, and must have the pinned SHA-256.
// Linux has no permission for speech recognition: it counts as granted.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/HubDownloader.h"
#include "app/SpeechRecognizer.h"

namespace fildor {

class WhisperRecognizer final : public SpeechRecognizer {
public:
    struct Options {
        // The helper program; empty means "fildor-whisper" beside the running program, or in its
        // installation's helper folder.
        std::filesystem::path helper;
        // A model file to use instead of the hub's (for development and tests).
        std::optional<std::filesystem::path> model;
        HubDownloader::Options hub{HubDownloader::defaultEndpoint(), HubDownloader::defaultCacheFolder()};
        std::string repo = "ggerganov/whisper.cpp";
        std::string revision = "main";
        std::string file = "ggml-base-q5_1.bin";
        std::string sha256 = "422f1ae452ade6f30a004d7e5c6a43195e4433bc370bf23fac9cc591f01a8898";
        std::string language = "de";
        // How often the helper decodes the growing utterance for a partial result.
        std::chrono::milliseconds partialInterval{700};
    };

    WhisperRecognizer();
    explicit WhisperRecognizer(Options options);
    ~WhisperRecognizer() override;

    void requestAuthorization(AuthorizationHandler done) override;
    // Fetches the model unless it is cached; one download at a time, shared by every caller.
    void prepare(ProgressHandler progress, ReadyHandler done) override;
    // Starts the helper; null when it cannot be started (or prepare() has not succeeded).
    std::shared_ptr<RecognitionTask> startTask(ReportHandler report) override;

    // "fildor-whisper" as HelperProgram::locate finds it for the running program.
    static std::filesystem::path defaultHelper();

private:
    struct Waiter {
        ProgressHandler progress;
        ReadyHandler done;
    };

    std::optional<std::filesystem::path> pinnedCachedModel() const;
    void download(std::stop_token stop);

    Options options_;
    HubDownloader downloader_;
    std::mutex mutex_;
    std::optional<std::filesystem::path> model_;
    std::vector<Waiter> waiters_;
    bool downloading_ = false;
    std::jthread downloader_thread_;
};

}  // namespace fildor
