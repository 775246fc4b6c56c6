#pragma once
// A tiny whisper model made at test time in whisper.cpp's own ggml file format: one encoder and
// one decoder layer of width 64, random weights in 8-bit blocks, and a made-up vocabulary of
// German-looking syllables. It hears nothing, but it runs through exactly the code paths of a
// real model, in a fraction of a second.

#include <filesystem>

namespace fildor::testing {

struct TinyWhisperOptions {
    // A multilingual vocabulary (51865 entries) or an English-only one (51864).
    bool multilingual = true;
    unsigned seed = 7;
};

// Writes the model to `path` (about 4 MB).
void writeTinyWhisperModel(const std::filesystem::path& path, TinyWhisperOptions options = {});

}  // namespace fildor::testing
