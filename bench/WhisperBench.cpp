// `fildor-bench whisper [--model FILE | --tiny] [--threads N] [--live] (--pcm FILE | --say TEXT)`:
// the dictation helper's speed. Runs fildor-whisper on one utterance (raw 16 kHz mono s16 PCM, or
// German text spoken by espeak-ng and converted by sox) and prints one line: audio seconds, model
// load seconds, the time from the end of the audio to the final text, and the real-time factor
// (final pass time / audio time). Batch mode hands the audio over at once (one decoding pass);
// --live plays it in real time, so partial passes run meanwhile, and counts the partials.
// --tiny uses the random-weight test model (4 MB). No text is printed.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/TemporaryFolder.h"
#include "BenchCommand.h"
#include "BenchOutput.h"
#include "TinyWhisperModel.h"
#include "core/ChildProcess.h"

namespace fildor::bench {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int run(const std::vector<std::string>& args) {
    fs::path model;
    fs::path pcmFile;
    std::string say;
    int threads = 4;
    bool tiny = false;
    bool live = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--model" && hasValue) model = args[++i];
        else if (args[i] == "--tiny") tiny = true;
        else if (args[i] == "--threads" && hasValue) threads = wholeNumber(args[++i], "--threads", 1);
        else if (args[i] == "--live") live = true;
        else if (args[i] == "--pcm" && hasValue) pcmFile = args[++i];
        else if (args[i] == "--say" && hasValue) say = args[++i];
        else {
            std::cerr << "unknown argument " << args[i] << "\n";
            return 2;
        }
    }
    if ((model.empty() && !tiny) || (pcmFile.empty() && say.empty())) {
        std::cerr << "usage: fildor-bench whisper [--model FILE | --tiny] [--threads N] [--live] "
                     "(--pcm FILE | --say TEXT)\n";
        return 2;
    }

    const testing::TemporaryFolder scratch;

    if (tiny) {
        model = scratch / "tiny.bin";
        testing::writeTinyWhisperModel(model);
    }
    std::string pcm;
    if (!say.empty()) {
        const fs::path text = scratch / "say.txt";
        std::ofstream(text) << say;
        const std::string command = "espeak-ng -v de -f '" + text.string() + "' -w '" + (scratch / "say.wav").string() +
                                    "' && sox '" + (scratch / "say.wav").string() +
                                    "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + (scratch / "say.raw").string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::cerr << "espeak-ng or sox failed\n";
            return 1;
        }
        pcm = readBytes(scratch / "say.raw");
    } else {
        pcm = readBytes(pcmFile);
    }
    const double audioSeconds = static_cast<double>(pcm.size() / 2) / 16000.0;

    const auto started = Clock::now();
    ChildProcess child;
    try {
        child = startChild({FILDOR_WHISPER_HELPER, "--model", model.string(), "--threads", std::to_string(threads)},
                           ChildErrors::inherit);
    } catch (const std::system_error& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }

    Clock::time_point ready{};
    Clock::time_point audioEnd{};
    std::thread feeder([&] {
        const std::size_t piece = live ? 3200 : pcm.size();  // a tenth of a second when live
        for (std::size_t at = 0; at < pcm.size(); at += piece) {
            const std::size_t count = std::min(piece, pcm.size() - at);
            if (!writeToChild(child.input, std::string_view(pcm).substr(at, count))) break;
            if (live) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        audioEnd = Clock::now();
        ::close(child.input);
    });

    int partials = 0;
    std::string error;
    Clock::time_point finalAt{};
    std::string buffer;
    char block[4096];
    ssize_t n;
    while ((n = ::read(child.output, block, sizeof block)) > 0) {
        buffer.append(block, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            const auto message = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
            buffer.erase(0, end + 1);
            const std::string event = message.value("event", "");
            if (event == "ready") ready = Clock::now();
            if (event == "partial") ++partials;
            if (event == "final") finalAt = Clock::now();
            if (event == "error") error = message.value("message", "");
        }
    }
    ::close(child.output);
    feeder.join();
    int status = 0;
    ::waitpid(child.pid, &status, 0);

    nlohmann::json line = {{"bench", "whisper"},
                           {"model", model.filename().string()},
                           {"mode", live ? "live" : "batch"},
                           {"threads", threads},
                           {"audio_s", audioSeconds}};
    if (!error.empty() || finalAt == Clock::time_point{}) {
        line["error"] = error.empty() ? "no final text" : error;
        printLine(line);
        return 1;
    }
    const double finalPass = seconds(finalAt - std::max(audioEnd, ready));
    line["load_s"] = seconds(ready - started);
    line["final_after_audio_s"] = finalPass;
    line["rtf"] = finalPass / audioSeconds;
    line["partials"] = partials;
    printLine(line);
    return 0;
}

const bool registered = registerCommand(
    "whisper", "whisper [--model FILE | --tiny] [--threads N] [--live] (--pcm FILE | --say TEXT)", run);

}  // namespace
}  // namespace fildor::bench
