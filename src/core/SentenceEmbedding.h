#pragma once
// Sentence vectors for comparing texts by meaning. The program's own embedding is a frozen,
// versioned feature-hashing vector: words and character trigrams of case- and accent-folded text,
// hashed into a fixed dimension and L2-normalised. It needs no model files and takes microseconds.

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fildor {

class SentenceEmbedding {
public:
    virtual ~SentenceEmbedding() = default;

    // The text's vector, or nothing when the text holds nothing the embedding can place.
    virtual std::optional<std::vector<double>> vector(std::string_view text) const = 0;
    // Vectors of different versions must never be compared.
    virtual int version() const = 0;

    // The embedding the program uses (the hashing embedding below).
    static const SentenceEmbedding& standard();
};

class HashingSentenceEmbedding final : public SentenceEmbedding {
public:
    // Changing anything about the features, hashing or weights requires a new version.
    static constexpr int kVersion = 1;
    static constexpr std::size_t kDimension = 256;

    std::optional<std::vector<double>> vector(std::string_view text) const override;
    int version() const override { return kVersion; }

    // Lower-cased (full case folding), accents removed, compatibility forms decomposed:
    // "Straße Müller" gives "strasse muller".
    static std::string fold(std::string_view text);
};

// Cosine similarity of two vectors; 0 when their sizes differ or either is all zeros.
template <class Number>
Number cosineSimilarity(const std::vector<Number>& a, const std::vector<Number>& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    Number dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    if (aa > 0 && bb > 0) return dot / (std::sqrt(aa) * std::sqrt(bb));
    return 0;
}

}  // namespace fildor
