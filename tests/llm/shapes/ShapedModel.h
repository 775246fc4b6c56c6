#pragma once
// Random-weight GGUF models with the shapes of the real local models (Qwen2.5 1.5B and 3B, Qwen3
// 4B), quantised the way Q4_K_M builds are: the tied embedding, every third value and
// feed-forward-down layer (and the first and last eighth) in Q6_K, the rest in Q4_K. They answer
// nonsense but cost exactly what the real models cost per token, so they measure speeds without
// a download. Made on demand, never committed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fildor::testing {

struct ModelShape {
    std::string name;          // "1.5b", "3b", "4b"
    std::string architecture;  // "qwen2" (biases on q, k, v) or "qwen3" (norms on q and k)
    std::string file;          // the real model's file name, so that the choice finds its row
    int64_t layers = 0;
    int64_t hidden = 0;
    int64_t feedForward = 0;
    int64_t heads = 0;
    int64_t keyValueHeads = 0;
    int64_t headSize = 0;
};

const std::vector<ModelShape>& realShapes();

// Writes the model with the Qwen2 tokenizer of llama.cpp's test vocabulary into `file`. The
// widths must be multiples of 256 (the Q4_K block). Throws std::runtime_error on failure.
void writeShapedModel(const ModelShape& shape, const std::filesystem::path& file);

}  // namespace fildor::testing
