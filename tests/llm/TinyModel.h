#pragma once
// A tiny GGUF model made at test time: qwen2 architecture, 2 layers, hidden size 64, random
// weights, with the real Qwen2 tokenizer taken from llama.cpp's test vocabulary. It answers
// nonsense, but through exactly the code paths of a real model.

#include <filesystem>

namespace fildor::testing {

// Writes the model into `folder` and returns its path (about 25 MB).
std::filesystem::path writeTinyModel(const std::filesystem::path& folder);

// The model of this test process, written once into a temporary folder removed at exit.
const std::filesystem::path& tinyModel();

}  // namespace fildor::testing
