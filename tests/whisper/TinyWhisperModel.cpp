/*
 * Writes a whisper model file in ggml's format with one small encoder layer and one small decoder
 * layer, whose pseudo-random weights give it the form of a model but no knowledge of speech. The
 * parts must follow in a fixed order: magic and sizes, mel filters, vocabulary, tensors. One
 * generator serves filters, tokens and weights in turn, so the same seed and options repeat the
 * same values, and an added or moved draw changes the random data after it.
 */
#include "TinyWhisperModel.h"

#include <array>
#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fildor::testing {
namespace {

// ggml's numbers for the file: its magic, tensor types and the file type "mostly q8_0".
constexpr std::uint32_t kMagic = 0x67676d6c;
constexpr std::int32_t kTypeF32 = 0;
constexpr std::int32_t kTypeF16 = 1;
constexpr std::int32_t kTypeQ8_0 = 8;
constexpr std::int32_t kFileTypeQ8_0 = 7;

constexpr std::int32_t kState = 64;
// Must divide kState: each head gets 64 / 2 = 32 values.
constexpr std::int32_t kHeads = 2;
constexpr std::int32_t kAudioCtx = 1500;  // 30 s of mel frames after the stride-2 convolution
constexpr std::int32_t kTextCtx = 64;  // at most 32 tokens per pass keeps tests quick
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kFft = 201;

class Random {
public:
    // A xorshift state of zero would stay zero for ever. The seed reaches only the lower 32 bits,
    // so the constant's upper half keeps the state non-zero.
    explicit Random(unsigned seed) : state_(0x9e3779b97f4a7c15ull ^ seed) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Uniform in [-scale, scale].
    float uniform(float scale) { return scale * (static_cast<float>(next() % 20001) / 10000.0f - 1.0f); }

private:
    std::uint64_t state_;
};

// Converts to a 16-bit float by moving the exponent's bias from 127 to 15 and cutting the fraction
// to its top 10 bits. 1.0 has exponent 15 and fraction 0, which gives 0x3c00.
std::uint16_t half(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0) return sign;  // small values become zero, which is all a test model needs
    // Too large values become the largest finite half, 65504, instead of infinity.
    if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7bff);
    return static_cast<std::uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3ff));
}

class Writer {
public:
    Writer(const std::filesystem::path& path, unsigned seed) : out_(path, std::ios::binary), random_(seed) {
        if (!out_) throw std::runtime_error("cannot write " + path.string());
    }

    template <class T>
    void put(T value) {
        // Values go out in the machine's own byte order with nothing between them.
        out_.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void putBytes(const std::string& bytes) { out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

    Random& random() { return random_; }

    // One tensor: header, name, data. `ne` in ggml order (fastest dimension first).
    enum class Fill { random, ones, zeros };
    // For q8_0 the fill is not looked at, the data is always random, and the number of elements
    // must be a multiple of 32, since a remainder would not be written.
    void tensor(const std::string& name, std::vector<std::int32_t> ne, std::int32_t type, Fill fill = Fill::random,
                float scale = 0.05f) {
        put<std::int32_t>(static_cast<std::int32_t>(ne.size()));
        put<std::int32_t>(static_cast<std::int32_t>(name.size()));
        put<std::int32_t>(type);
        std::int64_t count = 1;
        for (const auto n : ne) {
            put<std::int32_t>(n);
            count *= n;
        }
        putBytes(name);
        const auto value = [&] {
            return fill == Fill::ones ? 1.0f : fill == Fill::zeros ? 0.0f : random_.uniform(scale);
        };
        if (type == kTypeF32) {
            for (std::int64_t i = 0; i < count; ++i) put<float>(value());
        } else if (type == kTypeF16) {
            for (std::int64_t i = 0; i < count; ++i) put<std::uint16_t>(half(value()));
        } else {
            // Blocks of 32: one f16 scale, then 32 signed bytes.
            std::array<std::int8_t, 32> block{};
            for (std::int64_t i = 0; i < count / 32; ++i) {
                // Bytes up to 127 times this factor span -scale to scale. For 0.05 it is about
                // 0.0004; a scale below about 0.008 would make half() return zero and so blank the
                // whole tensor.
                put<std::uint16_t>(half(scale / 127.0f));
                // The remainder 0 to 254 becomes -127 to 127, so -128 never occurs.
                for (auto& q : block) q = static_cast<std::int8_t>(static_cast<int>(random_.next() % 255) - 127);
                out_.write(reinterpret_cast<const char*>(block.data()), block.size());
            }
        }
    }

    void close() {
        // Buffered data may reach the disk only on closing, so a full disk can show up as late as
        // here.
        out_.close();
        if (!out_) throw std::runtime_error("cannot finish the model file");
    }

private:
    std::ofstream out_;
    Random random_;
};

// Syllables so that the nonsense the model says is at least readable text.
std::string token(Random& random, int index) {
    static const std::array<const char*, 16> onsets = {"b", "d", "f", "g", "h", "k", "l", "m",
                                                       "n", "p", "r", "s", "sch", "t", "w", "z"};
    static const std::array<const char*, 8> vowels = {"a", "e", "i", "o", "u", "ä", "ö", "ü"};
    static const std::array<const char*, 6> codas = {"", "n", "r", "st", "ch", "l"};
    // Tokens with an even index start a new word, the others continue the one before.
    std::string word = index % 2 == 0 ? " " : "";
    // Separate statements fix the order of the three draws, which a single expression would leave
    // open. Only 16 * 8 * 6 syllables exist, so many tokens share a text.
    word += onsets[random.next() % onsets.size()];
    word += vowels[random.next() % vowels.size()];
    word += codas[random.next() % codas.size()];
    return word;
}

void layer(Writer& out, const std::string& prefix, bool cross) {
    using Fill = Writer::Fill;
    const auto norm = [&](const std::string& name) {
        // Weights of one and biases of zero make the learned part of the normalisation change
        // nothing.
        out.tensor(prefix + name + ".weight", {kState}, kTypeF32, Fill::ones);
        out.tensor(prefix + name + ".bias", {kState}, kTypeF32, Fill::zeros);
    };
    const auto attention = [&](const std::string& name) {
        out.tensor(prefix + name + ".query.weight", {kState, kState}, kTypeQ8_0);
        out.tensor(prefix + name + ".query.bias", {kState}, kTypeF32);
        // Whisper's key projection has no bias, so none is written.
        out.tensor(prefix + name + ".key.weight", {kState, kState}, kTypeQ8_0);
        out.tensor(prefix + name + ".value.weight", {kState, kState}, kTypeQ8_0);
        out.tensor(prefix + name + ".value.bias", {kState}, kTypeF32);
        out.tensor(prefix + name + ".out.weight", {kState, kState}, kTypeQ8_0);
        out.tensor(prefix + name + ".out.bias", {kState}, kTypeF32);
    };
    norm("mlp_ln");
    // The first matrix widens 64 values to 256 and the second brings them back; the activation
    // between them has no weights, hence no "mlp.1".
    out.tensor(prefix + "mlp.0.weight", {kState, 4 * kState}, kTypeQ8_0);
    out.tensor(prefix + "mlp.0.bias", {4 * kState}, kTypeF32);
    out.tensor(prefix + "mlp.2.weight", {4 * kState, kState}, kTypeQ8_0);
    out.tensor(prefix + "mlp.2.bias", {kState}, kTypeF32);
    norm("attn_ln");
    attention("attn");
    if (cross) {
        norm("cross_attn_ln");
        attention("cross_attn");
    }
}

}  // namespace

void writeTinyWhisperModel(const std::filesystem::path& path, TinyWhisperOptions options) {
    using Fill = Writer::Fill;
    // The one extra token matters: whisper.cpp takes a model for multilingual from 51865 on.
    const std::int32_t vocab = options.multilingual ? 51865 : 51864;
    // Text tokens end where the special ones begin (end of text: 50256, or 50257 when multilingual).
    const std::int32_t textTokens = options.multilingual ? 50257 : 50256;

    Writer out(path, options.seed);
    out.put<std::uint32_t>(kMagic);
    // The loader reads these by position. The two ones are the layer counts of encoder and decoder
    // and must match the layers written below.
    for (const std::int32_t value : {vocab, kAudioCtx, kState, kHeads, 1, kTextCtx, kState, kHeads, 1, kMels,
                                     kFileTypeQ8_0}) {
        out.put<std::int32_t>(value);
    }

    out.put<std::int32_t>(kMels);
    out.put<std::int32_t>(kFft);
    // The sum lies between 0 and 0.02, so no filter weight is negative.
    for (int i = 0; i < kMels * kFft; ++i) out.put<float>(0.01f + out.random().uniform(0.01f));

    // Fewer than vocab: the remaining 1608 special tokens have no text in the file, but do have
    // rows in the embedding below.
    out.put<std::int32_t>(textTokens);
    for (int i = 0; i < textTokens; ++i) {
        // The decoder looks up the blank token (220 in the real vocabulary) by its text.
        const std::string word = i == 220 ? std::string(" ") : token(out.random(), i);
        // The length counts bytes, not letters: an umlaut takes two in UTF-8.
        out.put<std::uint32_t>(static_cast<std::uint32_t>(word.size()));
        out.putBytes(word);
    }

    out.tensor("encoder.positional_embedding", {kState, kAudioCtx}, kTypeF32);
    out.tensor("encoder.conv1.weight", {3, kMels, kState}, kTypeF16);
    // The leading 1 lets the bias be broadcast over the time frames.
    out.tensor("encoder.conv1.bias", {1, kState}, kTypeF32);
    out.tensor("encoder.conv2.weight", {3, kState, kState}, kTypeF16);
    out.tensor("encoder.conv2.bias", {1, kState}, kTypeF32);
    out.tensor("encoder.ln_post.weight", {kState}, kTypeF32, Fill::ones);
    out.tensor("encoder.ln_post.bias", {kState}, kTypeF32, Fill::zeros);
    layer(out, "encoder.blocks.0.", false);

    out.tensor("decoder.positional_embedding", {kState, kTextCtx}, kTypeF32);
    // Whisper also uses this matrix to score the next token, so the wider range spreads the scores
    // further apart.
    out.tensor("decoder.token_embedding.weight", {kState, vocab}, kTypeQ8_0, Fill::random, 0.5f);
    out.tensor("decoder.ln.weight", {kState}, kTypeF32, Fill::ones);
    out.tensor("decoder.ln.bias", {kState}, kTypeF32, Fill::zeros);
    // Only the decoder attends to the encoder's output, so only it gets the cross-attention
    // tensors.
    layer(out, "decoder.blocks.0.", true);
    out.close();
}

}  // namespace fildor::testing
