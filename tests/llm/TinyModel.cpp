/*
 * Writes a small qwen2 model with random weights as a GGUF file that llama.cpp can load. The
 * tokenizer comes from an existing vocabulary file, and the sizes and tensors are added to its
 * metadata. The GGUF context describes the file while the ggml context owns the tensor memory, so
 * both have to live until the file is written. tinyModel does this once per process and shares the
 * path.
 */
#include "TinyModel.h"

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <ggml.h>
#include <gguf.h>

namespace fildor::testing {
namespace {

constexpr int64_t kEmbedding = 64;
constexpr int64_t kFeedForward = 128;
constexpr int64_t kHeads = 4;
constexpr int64_t kKeyValueHeads = 2;
constexpr int64_t kLayers = 2;
// Each head is 64 / 4 = 16 wide, and two key/value heads make 32. The key and value tensors below
// must have this width.
constexpr int64_t kKeyValueWidth = kEmbedding / kHeads * kKeyValueHeads;

struct Folder {
    std::filesystem::path path;
    // The error code keeps remove_all from throwing out of a destructor, and an empty path is
    // skipped.
    ~Folder() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
};

}  // namespace

std::filesystem::path writeTinyModel(const std::filesystem::path& folder) {
    // Reads the metadata without allocating tensor data, since only the vocabulary's keys are
    // used.
    gguf_init_params readMeta{true, nullptr};
    gguf_context* vocabulary = gguf_init_from_file(FILDOR_QWEN2_VOCAB, readMeta);
    if (!vocabulary) throw std::runtime_error("cannot read " + std::string(FILDOR_QWEN2_VOCAB));
    const int64_t tokensKey = gguf_find_key(vocabulary, "tokenizer.ggml.tokens");
    // Gives the embedding one row per token, so its size follows the vocabulary file.
    const auto vocabSize = static_cast<int64_t>(gguf_get_arr_n(vocabulary, tokensKey));

    gguf_context* model = gguf_init_empty();
    // Copies all keys, so the vocabulary can be freed at once. The values set afterwards replace
    // copied ones of the same name, which is why the copy comes first.
    gguf_set_kv(model, vocabulary);
    gguf_free(vocabulary);
    gguf_set_val_str(model, "general.architecture", "qwen2");
    gguf_set_val_str(model, "general.name", "fildor-tiny");
    gguf_set_val_u32(model, "qwen2.context_length", 4096);
    gguf_set_val_u32(model, "qwen2.embedding_length", kEmbedding);
    gguf_set_val_u32(model, "qwen2.block_count", kLayers);
    gguf_set_val_u32(model, "qwen2.feed_forward_length", kFeedForward);
    gguf_set_val_u32(model, "qwen2.attention.head_count", kHeads);
    gguf_set_val_u32(model, "qwen2.attention.head_count_kv", kKeyValueHeads);
    gguf_set_val_f32(model, "qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
    gguf_set_val_f32(model, "qwen2.rope.freq_base", 1000000.0f);

    // The F16 embedding takes two bytes per value, and 2 MiB are added for the F32 tensors, which
    // hold 74,304 values or about 290 KiB. The 64 tensor headers below cover the 26 tensors
    // created, so added layers or larger widths have to be checked against both.
    const std::size_t dataBytes = static_cast<std::size_t>(kEmbedding * vocabSize) * sizeof(ggml_fp16_t) +
                                  (1u << 20) * 2;
    ggml_init_params memory{dataBytes + 64 * ggml_tensor_overhead(), nullptr, false};
    ggml_context* tensors = ggml_init(memory);

    // The fixed seed repeats the same weights in each run. All tensors draw from this one
    // generator, so changing the order of creation changes the weights too.
    std::mt19937 random(20250314);
    std::normal_distribution<float> weight(0.0f, 0.02f);
    // Creates a tensor, fills it and registers it for the file. Zero rows make it one-dimensional,
    // as norms and biases are; norms are filled with ones and draw nothing from the generator.
    const auto add = [&](const std::string& name, int64_t columns, int64_t rows, bool ones = false) {
        ggml_tensor* tensor = rows > 0 ? ggml_new_tensor_2d(tensors, GGML_TYPE_F32, columns, rows)
                                       : ggml_new_tensor_1d(tensors, GGML_TYPE_F32, columns);
        ggml_set_name(tensor, name.c_str());
        auto* data = static_cast<float*>(tensor->data);
        for (int64_t i = 0; i < ggml_nelements(tensor); ++i) data[i] = ones ? 1.0f : weight(random);
        gguf_add_tensor(model, tensor);
    };

    // The embedding is F16 and doubles as the output layer (qwen2 ties them when "output" is absent).
    ggml_tensor* embedding = ggml_new_tensor_2d(tensors, GGML_TYPE_F16, kEmbedding, vocabSize);
    ggml_set_name(embedding, "token_embd.weight");
    std::vector<float> row(static_cast<std::size_t>(kEmbedding));
    auto* embeddingData = static_cast<ggml_fp16_t*>(embedding->data);
    for (int64_t token = 0; token < vocabSize; ++token) {
        // The factor raises the standard deviation from 0.02 to 1.
        for (auto& value : row) value = weight(random) * 50;  // larger spread: livelier logits
        ggml_fp32_to_fp16_row(row.data(), embeddingData + token * kEmbedding, kEmbedding);
    }
    gguf_add_tensor(model, embedding);
    add("output_norm.weight", kEmbedding, 0, true);
    for (int64_t layer = 0; layer < kLayers; ++layer) {
        const std::string prefix = "blk." + std::to_string(layer) + ".";
        add(prefix + "attn_norm.weight", kEmbedding, 0, true);
        add(prefix + "attn_q.weight", kEmbedding, kEmbedding);
        add(prefix + "attn_q.bias", kEmbedding, 0);
        add(prefix + "attn_k.weight", kEmbedding, kKeyValueWidth);
        add(prefix + "attn_k.bias", kKeyValueWidth, 0);
        add(prefix + "attn_v.weight", kEmbedding, kKeyValueWidth);
        add(prefix + "attn_v.bias", kKeyValueWidth, 0);
        add(prefix + "attn_output.weight", kEmbedding, kEmbedding);
        add(prefix + "ffn_norm.weight", kEmbedding, 0, true);
        add(prefix + "ffn_gate.weight", kEmbedding, kFeedForward);
        add(prefix + "ffn_up.weight", kEmbedding, kFeedForward);
        add(prefix + "ffn_down.weight", kFeedForward, kEmbedding);
    }

    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "tiny-qwen2.gguf";
    // The false asks for the tensor data as well as the metadata, so the tensor memory may be
    // freed only after this call.
    const bool written = gguf_write_to_file(model, path.c_str(), false);
    gguf_free(model);
    ggml_free(tensors);
    // Thrown only after both contexts are freed, so a failed write does not leak them.
    if (!written) throw std::runtime_error("cannot write " + path.string());
    return path;
}

const std::filesystem::path& tinyModel() {
    // Created before the path, so the folder is already registered for removal at exit if writing
    // the model throws. A later call would then try the write again.
    static Folder folder{std::filesystem::temp_directory_path() /
                         ("fildor-tiny-model-" + std::to_string(getpid()))};
    static const std::filesystem::path path = writeTinyModel(folder.path);
    return path;
}

}  // namespace fildor::testing
