// fildor-whisper: German dictation for Fildor, one utterance per process, offline with whisper.cpp.
//
//   fildor-whisper --model FILE [--language de] [--threads N] [--partial-interval-ms 700]
//
// Reads the utterance from standard input as raw PCM (16 kHz, mono, signed 16-bit little endian)
// until end of file and writes one JSON object per line to standard output:
//   {"event":"ready"}                      the model is loaded; audio is being listened to
//   {"event":"partial","text":"…"}         the text of the audio so far, only when it changed
//   {"event":"final","text":"…"}           the text of the whole utterance, once, then exit 0
//   {"event":"error","message":"…"}        a German message, then exit 1
// The audio so far is decoded again about every interval while it grows; the final pass runs once
// standard input ends. SIGTERM ends the program at once. Nothing heard is written anywhere else:
// the library's own log is silenced.
//
// Recognition runs in this separate process because ggml aborts the whole process on a model file
// it cannot read.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <whisper.h>

#include "core/QuietCrashes.h"
#include "core/UsableCpus.h"

namespace {

constexpr int kSampleRate = 16000;

struct Options {
    std::string model;
    std::string language = "de";
    int threads = 0;
    int partialIntervalMs = 700;
};

void emit(const nlohmann::json& message) {
    const std::string line =
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The reader may be gone; then there is nobody left to tell.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
        std::_Exit(1);
    }
}

[[noreturn]] void fail(const std::string& message) {
    emit({{"event", "error"}, {"message", message}});
    std::_Exit(1);
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--model" && hasValue) {
            options.model = argv[++i];
        } else if (arg == "--language" && hasValue) {
            options.language = argv[++i];
        } else if (arg == "--threads" && hasValue) {
            options.threads = std::atoi(argv[++i]);
        } else if (arg == "--partial-interval-ms" && hasValue) {
            options.partialIntervalMs = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return !options.model.empty() && options.partialIntervalMs > 0;
}

// The utterance as it arrives; filled by the reader thread.
class Audio {
public:
    void append(const std::int16_t* samples, std::size_t count) {
        {
            std::lock_guard lock(mutex_);
            samples_.reserve(samples_.size() + count);
            for (std::size_t i = 0; i < count; ++i) samples_.push_back(samples[i] / 32768.0f);
        }
        changed_.notify_all();
    }

    void end() {
        ended_ = true;
        changed_.notify_all();
    }

    bool ended() const { return ended_; }

    // Waits until `deadline` or the end of the audio; returns a copy of everything so far.
    std::vector<float> waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [&] { return ended_.load(); });
        return samples_;
    }

    std::vector<float> all() {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    std::atomic<bool> ended_{false};
};

void readStandardInput(Audio& audio) {
    std::vector<char> buffer(1 << 15);
    std::size_t carry = 0;  // an odd byte waiting for its partner
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data() + carry, buffer.size() - carry);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        const std::size_t bytes = carry + static_cast<std::size_t>(got);
        const std::size_t count = bytes / 2;
        std::vector<std::int16_t> samples(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto lo = static_cast<unsigned char>(buffer[2 * i]);
            const auto hi = static_cast<unsigned char>(buffer[2 * i + 1]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
        audio.append(samples.data(), count);
        carry = bytes % 2;
        if (carry) buffer[0] = buffer[bytes - 1];
    }
    audio.end();
}

std::string trimmed(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

class Recognizer {
public:
    Recognizer(whisper_context* context, const Options& options, Audio& audio)
        : context_(context), options_(options), audio_(audio) {}

    // The text of `samples`; absent when the pass was given up because the audio ended meanwhile
    // (`abortOnEnd`) or failed.
    std::optional<std::string> decode(std::vector<float> samples, bool abortOnEnd) {
        // whisper.cpp needs a little more than 100 ms; a short utterance is padded with silence.
        if (samples.size() < static_cast<std::size_t>(kSampleRate)) samples.resize(kSampleRate, 0.0f);

        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.language = options_.language.c_str();
        params.translate = false;
        params.detect_language = false;
        params.n_threads = threads();
        params.no_context = true;
        params.no_timestamps = true;
        params.print_special = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.suppress_blank = true;
        // One greedy pass: retries at higher temperatures would multiply the time, and the final
        // text has to be there within the application's grace period after the microphone stops.
        params.temperature_inc = 0.0f;
        if (abortOnEnd) {
            params.abort_callback = [](void* data) { return static_cast<Audio*>(data)->ended(); };
            params.abort_callback_user_data = &audio_;
        }

        if (whisper_full(context_, params, samples.data(), static_cast<int>(samples.size())) != 0) {
            return std::nullopt;
        }
        if (abortOnEnd && audio_.ended()) return std::nullopt;
        std::string text;
        const int segments = whisper_full_n_segments(context_);
        for (int i = 0; i < segments; ++i) text += whisper_full_get_segment_text(context_, i);
        return trimmed(text);
    }

private:
    int threads() const {
        if (options_.threads > 0) return options_.threads;
        return static_cast<int>(std::min(4u, fildor::usableCpuCount()));
    }

    whisper_context* context_;
    const Options& options_;
    Audio& audio_;
};

}  // namespace

int main(int argc, char** argv) {
    // When ggml gives up on a model it aborts; it must not run a debugger for a trace first.
    fildor::quietCrashes();
    std::signal(SIGPIPE, SIG_IGN);
    // The library logs model details and, in some versions, decoded text: none of it is kept.
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);

    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: fildor-whisper --model FILE [--language de] [--threads N] "
                     "[--partial-interval-ms MS]\n");
        return 2;
    }

    // Audio is taken in from the start, so that the application never waits on a full pipe.
    Audio audio;
    std::thread reader([&audio] { readStandardInput(audio); });

    std::error_code error;
    if (!std::filesystem::is_regular_file(options.model, error)) {
        fail("Das Sprachmodell für die Spracherkennung fehlt.");
    }
    if (whisper_lang_id(options.language.c_str()) < 0) {
        fail("Die Sprache „" + options.language + "“ kennt die Spracherkennung nicht.");
    }

    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(options.model.c_str(), contextParams);
    if (!context) fail("Das Sprachmodell für die Spracherkennung ist beschädigt.");
    // An English-only model given another language silently transcribes English.
    if (options.language != "en" && !whisper_is_multilingual(context)) {
        whisper_free(context);
        fail("Das Sprachmodell für die Spracherkennung versteht nur Englisch.");
    }

    emit({{"event", "ready"}});

    Recognizer recognizer(context, options, audio);

    const auto interval = std::chrono::milliseconds(options.partialIntervalMs);
    std::string lastText;
    std::size_t decodedSamples = 0;
    auto nextPass = std::chrono::steady_clock::now() + interval;
    while (!audio.ended()) {
        std::vector<float> samples = audio.waitUntil(nextPass);
        if (audio.ended()) break;
        nextPass = std::chrono::steady_clock::now() + interval;
        // Nothing new, or too little to say anything yet.
        if (samples.size() == decodedSamples || samples.size() < static_cast<std::size_t>(kSampleRate / 2)) {
            continue;
        }
        decodedSamples = samples.size();
        const auto text = recognizer.decode(std::move(samples), true);
        if (text && *text != lastText) {
            lastText = *text;
            emit({{"event", "partial"}, {"text", lastText}});
        }
    }
    reader.join();

    const auto text = recognizer.decode(audio.all(), false);
    whisper_free(context);
    if (!text) fail("Die Spracherkennung ist fehlgeschlagen.");
    emit({{"event", "final"}, {"text", *text}});
    return 0;
}
