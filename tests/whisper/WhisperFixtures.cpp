/*
 * Builds the shared test inputs on the first call and gives later callers the same object. The
 * models are written straight to disk, while the sentence goes through two shell commands, first
 * to a WAV file and then to raw samples, and is finally read into memory. A failing command
 * throws, so callers never see fixtures without speech.
 */
#include "WhisperFixtures.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "TinyWhisperModel.h"
#include "support/TemporaryFolder.h"

namespace fildor::testing {
namespace {

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

const WhisperFixtures& whisperFixtures() {
    // Static like the fixtures, because the paths handed out point into this folder.
    static const auto folder = std::make_unique<TemporaryFolder>();
    static const WhisperFixtures fixtures = [] {
        WhisperFixtures made;
        made.model = *folder / "tiny.bin";
        made.englishOnlyModel = *folder / "tiny-en.bin";
        made.corruptModel = *folder / "corrupt.bin";
        // Nothing is ever written here; the tests need a path without a file.
        made.missingModel = *folder / "missing.bin";
        writeTinyWhisperModel(made.model);
        writeTinyWhisperModel(made.englishOnlyModel, {.multilingual = false});
        std::ofstream(made.corruptModel, std::ios::binary) << "kein Modell, nur Text";

        const auto wav = *folder / "speech.wav";
        const auto raw = *folder / "speech.raw";
        run("espeak-ng -v de -w " + quoted(wav) + " 'Verschieben nach Steuern zweitausendvierundzwanzig' >/dev/null 2>&1");
        run("sox " + quoted(wav) + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + quoted(raw) + " >/dev/null 2>&1");
        made.speech = readAll(raw);
        // One second is 16000 samples of 2 bytes, hence 32000 bytes.
        if (made.speech.size() < 32000) throw std::runtime_error("the spoken sentence is shorter than a second");
        return made;
    }();
    return fixtures;
}

}  // namespace fildor::testing
