/*
 * Builds a whole GGUF model in memory from one row of a shape table and writes it to a file. The
 * key-values of a vocabulary file are copied in first and then overlaid with the shape's own. Next
 * comes a list of planned tensors, because ggml wants the memory size before the first tensor is
 * made; the same list then drives creation and filling. The random numbers start from a fixed seed
 * for each model, so weights repeat from run to run.
 */
#include "ShapedModel.h"

#include <cstring>
#include <stdexcept>

#include <ggml.h>
#include <gguf.h>

namespace fildor::testing {
namespace {

// Offsets of the fp16 scales inside the quantised blocks (ggml-common.h): the values around them
// may be any bytes, but a scale must be a small finite number.
constexpr std::size_t kQ4KBlockBytes = 144;  // d, dmin, scales[12], qs[128]
constexpr std::size_t kQ6KBlockBytes = 210;  // ql[128], qh[64], scales[16], d

// Xorshift generator. The state must not be zero, since shifts and xors would then give zero
// forever; from a nonzero seed it never gets there.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Writes random words first and the scales after them: the other way round the random bytes would
// replace the scales, and a random half-precision value can be infinite or NaN.
void fillQuantised(ggml_tensor* tensor, Random& random) {
    auto* bytes = static_cast<uint8_t*>(tensor->data);
    const std::size_t size = ggml_nbytes(tensor);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const uint64_t word = random.next();
        std::memcpy(bytes + i, &word, 8);
    }
    // Scales like a trained model's (weights of a few hundredths) and, in Q4_K, a minimum that
    // centres the random 4-bit values (mean 7.5) on zero: activations then stay finite and normal.
    // Runaway activations end in infinities and subnormal numbers, whose arithmetic is many times
    // slower and would spoil the measurement. 2^-14 is the smallest normal half-precision number.
    const ggml_fp16_t scale = ggml_fp32_to_fp16(1.0f / 16384);
    // ggml reads a Q4_K weight as d * ls * q - dmin * lm, where the 6-bit ls and lm stay random
    // and average 31.5. Both terms then average 31.5 * 7.5 / 16384 and cancel; the largest weight
    // is 63 * 15 / 16384, about 0.058.
    const ggml_fp16_t minimum = ggml_fp32_to_fp16(7.5f / 16384);
    if (tensor->type == GGML_TYPE_Q4_K) {
        for (std::size_t block = 0; block < size; block += kQ4KBlockBytes) {
            std::memcpy(bytes + block, &scale, 2);
            std::memcpy(bytes + block + 2, &minimum, 2);
        }
    } else {
        // Q6_K needs no minimum, as its 6-bit values are read relative to 32 and its scales are
        // signed. Its only half-precision number comes last, at 128 + 64 + 16 = 208.
        for (std::size_t block = 0; block < size; block += kQ6KBlockBytes) std::memcpy(bytes + block + 208, &scale, 2);
    }
}

// With 28 layers the divisions round down to 3 and 24: layers 0 to 2 and 24 to 27 qualify, and
// between them every third one from 5 to 23, which makes 14 of 28.
bool moreBits(int64_t layer, int64_t layers) {
    return layer < layers / 8 || layer >= 7 * layers / 8 || (layer - layers / 8) % 3 == 2;
}

}  // namespace

const std::vector<ModelShape>& realShapes() {
    static const std::vector<ModelShape> shapes{
        {"1.5b", "qwen2", "qwen2.5-1.5b-instruct-q4_k_m.gguf", 28, 1536, 8960, 12, 2, 128},
        {"3b", "qwen2", "qwen2.5-3b-instruct-q4_k_m.gguf", 36, 2048, 11008, 16, 2, 128},
        {"4b", "qwen3", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 36, 2560, 9728, 32, 8, 128},
    };
    return shapes;
}

void writeShapedModel(const ModelShape& shape, const std::filesystem::path& file) {
    // fillQuantised writes at fixed offsets, so a ggml with other block sizes has to stop here,
    // before anything is allocated.
    if (ggml_type_size(GGML_TYPE_Q4_K) != kQ4KBlockBytes || ggml_type_size(GGML_TYPE_Q6_K) != kQ6KBlockBytes) {
        throw std::runtime_error("unexpected K-quant block layout");
    }
    gguf_init_params readMeta{true, nullptr};
    gguf_context* vocabulary = gguf_init_from_file(FILDOR_QWEN2_VOCAB, readMeta);
    if (!vocabulary) throw std::runtime_error("cannot read " + std::string(FILDOR_QWEN2_VOCAB));
    const int64_t vocabSize =
        static_cast<int64_t>(gguf_get_arr_n(vocabulary, gguf_find_key(vocabulary, "tokenizer.ggml.tokens")));

    gguf_context* model = gguf_init_empty();
    // The values are copied, so the vocabulary can be freed at once. The setters below must come
    // later, as they replace keys of the same name such as general.architecture.
    gguf_set_kv(model, vocabulary);
    gguf_free(vocabulary);
    const std::string arch = shape.architecture;
    const bool qwen3 = arch == "qwen3";
    gguf_set_val_str(model, "general.architecture", arch.c_str());
    gguf_set_val_str(model, "general.name", ("fildor-shape-" + shape.name).c_str());
    gguf_set_val_u32(model, "general.file_type", 15);  // Q4_K_M
    gguf_set_val_u32(model, (arch + ".context_length").c_str(), 32768);
    gguf_set_val_u32(model, (arch + ".embedding_length").c_str(), static_cast<uint32_t>(shape.hidden));
    gguf_set_val_u32(model, (arch + ".block_count").c_str(), static_cast<uint32_t>(shape.layers));
    gguf_set_val_u32(model, (arch + ".feed_forward_length").c_str(), static_cast<uint32_t>(shape.feedForward));
    gguf_set_val_u32(model, (arch + ".attention.head_count").c_str(), static_cast<uint32_t>(shape.heads));
    gguf_set_val_u32(model, (arch + ".attention.head_count_kv").c_str(), static_cast<uint32_t>(shape.keyValueHeads));
    // Written out because the head size need not be hidden / heads: for the 4b shape that would
    // give 2560 / 32 = 80 instead of 128.
    gguf_set_val_u32(model, (arch + ".attention.key_length").c_str(), static_cast<uint32_t>(shape.headSize));
    gguf_set_val_u32(model, (arch + ".attention.value_length").c_str(), static_cast<uint32_t>(shape.headSize));
    gguf_set_val_f32(model, (arch + ".attention.layer_norm_rms_epsilon").c_str(), 1e-6f);
    gguf_set_val_f32(model, (arch + ".rope.freq_base").c_str(), 1000000.0f);

    struct Planned {
        std::string name;
        ggml_type type;
        int64_t columns;
        int64_t rows;  // 0: a vector
    };
    std::vector<Planned> plan;
    const int64_t queryWidth = shape.heads * shape.headSize;
    const int64_t keyValueWidth = shape.keyValueHeads * shape.headSize;
    // No output.weight is planned: llama.cpp then uses this matrix for the output as well.
    plan.push_back({"token_embd.weight", GGML_TYPE_Q6_K, shape.hidden, vocabSize});
    plan.push_back({"output_norm.weight", GGML_TYPE_F32, shape.hidden, 0});
    for (int64_t layer = 0; layer < shape.layers; ++layer) {
        const std::string prefix = "blk." + std::to_string(layer) + ".";
        const ggml_type wide = moreBits(layer, shape.layers) ? GGML_TYPE_Q6_K : GGML_TYPE_Q4_K;
        plan.push_back({prefix + "attn_norm.weight", GGML_TYPE_F32, shape.hidden, 0});
        plan.push_back({prefix + "attn_q.weight", GGML_TYPE_Q4_K, shape.hidden, queryWidth});
        plan.push_back({prefix + "attn_k.weight", GGML_TYPE_Q4_K, shape.hidden, keyValueWidth});
        plan.push_back({prefix + "attn_v.weight", wide, shape.hidden, keyValueWidth});
        if (qwen3) {
            plan.push_back({prefix + "attn_q_norm.weight", GGML_TYPE_F32, shape.headSize, 0});
            plan.push_back({prefix + "attn_k_norm.weight", GGML_TYPE_F32, shape.headSize, 0});
        } else {
            plan.push_back({prefix + "attn_q.bias", GGML_TYPE_F32, queryWidth, 0});
            plan.push_back({prefix + "attn_k.bias", GGML_TYPE_F32, keyValueWidth, 0});
            plan.push_back({prefix + "attn_v.bias", GGML_TYPE_F32, keyValueWidth, 0});
        }
        plan.push_back({prefix + "attn_output.weight", GGML_TYPE_Q4_K, queryWidth, shape.hidden});
        plan.push_back({prefix + "ffn_norm.weight", GGML_TYPE_F32, shape.hidden, 0});
        plan.push_back({prefix + "ffn_gate.weight", GGML_TYPE_Q4_K, shape.hidden, shape.feedForward});
        plan.push_back({prefix + "ffn_up.weight", GGML_TYPE_Q4_K, shape.hidden, shape.feedForward});
        plan.push_back({prefix + "ffn_down.weight", wide, shape.feedForward, shape.hidden});
    }

    std::size_t bytes = 0;
    for (const auto& tensor : plan) {
        // Checked before ggml_row_size, which expects whole blocks. F32 tensors are exempt: the
        // qwen3 norms are only 128 wide.
        if (tensor.type != GGML_TYPE_F32 && tensor.columns % 256 != 0) {
            gguf_free(model);
            throw std::runtime_error(tensor.name + ": width is no multiple of 256");
        }
        bytes += ggml_row_size(tensor.type, tensor.columns) * static_cast<std::size_t>(std::max<int64_t>(tensor.rows, 1));
        bytes += ggml_tensor_overhead() + 64;
    }
    // With no_alloc false, ggml places the data inside this memory, so tensor->data can be written
    // straight after creation.
    ggml_init_params memory{bytes, nullptr, false};
    ggml_context* tensors = ggml_init(memory);
    if (!tensors) {
        gguf_free(model);
        throw std::runtime_error("not enough memory for the model");
    }
    Random random;
    for (const auto& planned : plan) {
        ggml_tensor* tensor = planned.rows > 0
                                  ? ggml_new_tensor_2d(tensors, planned.type, planned.columns, planned.rows)
                                  : ggml_new_tensor_1d(tensors, planned.type, planned.columns);
        ggml_set_name(tensor, planned.name.c_str());
        if (planned.type == GGML_TYPE_F32) {
            auto* data = static_cast<float*>(tensor->data);
            const bool norm = planned.name.find("norm") != std::string::npos;
            for (int64_t i = 0; i < ggml_nelements(tensor); ++i) {
                // Biases run from -0.01 (remainder 0) to 0.01 (remainder 2000); norms of 1 leave
                // the normalised values unscaled.
                data[i] = norm ? 1.0f : static_cast<float>(random.next() % 2001) * 1e-5f - 0.01f;
            }
        } else {
            fillQuantised(tensor, random);
        }
        // The model keeps a pointer to the data, not a copy, so the tensors must stay allocated
        // until the file is written. The name must be set by now, as it identifies the tensor in
        // the file.
        gguf_add_tensor(model, tensor);
    }

    std::filesystem::create_directories(file.parent_path().empty() ? "." : file.parent_path());
    const bool written = gguf_write_to_file(model, file.c_str(), false);
    // Both contexts are freed before the result is looked at, so a failed write leaks neither.
    gguf_free(model);
    ggml_free(tensors);
    if (!written) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace fildor::testing
