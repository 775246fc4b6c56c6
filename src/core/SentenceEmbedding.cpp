/*
 * Turns a text into a vector of length 1 by feature hashing. The text is folded, then cut into
 * words; each word and each three-character piece of it is hashed to a slot that gains or loses a
 * fixed weight, and the sum is scaled at the end. No state is kept between calls. The folding, the
 * word rule, the hash and the weights all shape the numbers, so a change to one of them makes new
 * vectors incomparable with earlier ones.
 */
#include "core/SentenceEmbedding.h"

#include <cmath>
#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/UnicodeText.h"

namespace fildor {
namespace {

constexpr double kWordWeight = 1.0;
// A word's trigrams together can outweigh the word: "haus" is padded to "<haus>", whose four
// trigrams carry 1.4 against 1.0.
constexpr double kTrigramWeight = 0.35;

// FNV-1a, 64 bit: fixed forever for version 1.
std::uint64_t fnv1a(std::string_view prefix, std::string_view text) {
    std::uint64_t hash = 1469598103934665603ULL;
    auto mix = [&](std::string_view part) {
        for (unsigned char c : part) {
            hash ^= c;
            hash *= 1099511628211ULL;
        }
    };
    // The prefix is hashed in front of the text, so the word "abc" ("w:abc") and the trigram "abc"
    // ("g:abc") are different features.
    mix(prefix);
    mix(text);
    return hash;
}

void addFeature(std::vector<double>& vector, std::string_view prefix, std::string_view feature, double weight) {
    const std::uint64_t hash = fnv1a(prefix, feature);
    // With 256 slots the low eight bits pick the slot and the top bit picks the sign, so features
    // that collide may cancel instead of always adding up.
    const std::size_t index = static_cast<std::size_t>(hash % HashingSentenceEmbedding::kDimension);
    vector[index] += (hash >> 63) ? -weight : weight;
}

bool isWordByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80; }

// Byte offsets of the UTF-8 characters of `word`, plus its end.
std::vector<std::size_t> characterStarts(std::string_view word) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so the two bytes of "ü" give one start.
        if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(word.size());
    return starts;
}

}  // namespace

const SentenceEmbedding& SentenceEmbedding::standard() {
    static const HashingSentenceEmbedding embedding;
    return embedding;
}

std::string HashingSentenceEmbedding::fold(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string out;
    if (ascii) {
        out.reserve(text.size());
        for (char c : text) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        return out;
    }
    icu::UnicodeString folded = text::fromUtf8(text);
    // Folding turns "ß" into "ss"; the decomposition then splits "ü" into "u" and a combining
    // mark, which the last loop drops. If the normaliser fails, the text stays folded but keeps
    // its accents.
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfkd->normalize(folded, status);
        if (U_SUCCESS(status)) folded = decomposed;
    }
    icu::UnicodeString kept;
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    }
    return text::toUtf8(kept);
}

std::optional<std::vector<double>> HashingSentenceEmbedding::vector(std::string_view text) const {
    const std::string folded = fold(text);
    // Words: runs of letters and digits. Non-ASCII bytes count as word bytes here and are split
    // further by the Unicode check below.
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        // The size is in bytes: a lone "a" is dropped, a lone Cyrillic letter is kept.
        if (current.size() >= 2) words.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < folded.size();) {
        const unsigned char c = static_cast<unsigned char>(folded[i]);
        if (c < 0x80) {
            if (isWordByte(c)) current.push_back(static_cast<char>(c));
            else flush();
            ++i;
            continue;
        }
        UChar32 cp = 0;
        int32_t offset = static_cast<int32_t>(i);
        U8_NEXT(folded.data(), offset, static_cast<int32_t>(folded.size()), cp);
        const std::size_t next = static_cast<std::size_t>(offset);
        // Ill-formed UTF-8 gives a negative code point and ends the word.
        if (cp >= 0 && (U_GET_GC_MASK(cp) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            current.append(folded, i, next - i);
        } else {
            flush();
        }
        i = next;
    }
    flush();
    if (words.empty()) return std::nullopt;

    std::vector<double> vector(kDimension, 0.0);
    for (const auto& word : words) {
        addFeature(vector, "w:", word, kWordWeight);
        const std::string padded = "<" + word + ">";
        const auto starts = characterStarts(padded);
        // "<ab>" has five offsets, which gives "<ab" and "ab>".
        for (std::size_t k = 0; k + 3 < starts.size(); ++k) {
            addFeature(vector, "g:", std::string_view(padded).substr(starts[k], starts[k + 3] - starts[k]),
                       kTrigramWeight);
        }
    }
    double norm = 0;
    for (double v : vector) norm += v * v;
    // Signed weights can cancel to zero, which must not become a divisor.
    if (norm <= 0) return std::nullopt;
    norm = std::sqrt(norm);
    for (double& v : vector) v /= norm;
    return vector;
}

}  // namespace fildor
