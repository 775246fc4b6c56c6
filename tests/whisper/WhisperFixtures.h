#pragma once
// What the dictation tests hear and recognise with, made once per test process in a temporary
// folder: tiny whisper models (multilingual, English-only, corrupt) and a German sentence spoken by
// espeak-ng, converted by sox to the helper's input format (16 kHz mono signed 16-bit raw).

#include <filesystem>
#include <string>

namespace fildor::testing {

struct WhisperFixtures {
    std::filesystem::path model;
    std::filesystem::path englishOnlyModel;
    std::filesystem::path corruptModel;
    std::filesystem::path missingModel;
    // Raw PCM bytes of the spoken sentence.
    std::string speech;
};

const WhisperFixtures& whisperFixtures();

}  // namespace fildor::testing
