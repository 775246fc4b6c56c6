/*
 * Turns a dictated sentence into a VoiceCommand by comparing it with fixed German phrase lists.
 * parse() brings the text to NFC, trims it and keeps two copies: the lowered one is matched, the
 * one in spoken case supplies the payload. Whole-sentence phrases are tried first, then prefixes
 * that need a payload behind them; what matches neither becomes a new name. The lists are built on
 * first use and stay unchanged.
 */
#include "app/VoiceCommand.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "core/UnicodeText.h"

namespace fildor {
namespace {

using icu::UnicodeString;

// Canonically equivalent spellings (a precomposed ö, or o and a combining diaeresis) must compare
// equal; comparing NFC forms by code units does that.
UnicodeString nfc(const UnicodeString& input) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    // Without ICU's normalizer the text goes on as it came, because parse() must not fail.
    if (U_FAILURE(status)) return input;
    UnicodeString result = normalizer->normalize(input, status);
    return U_SUCCESS(status) ? result : input;
}

bool isSpaceOrPunctuation(UChar32 c) {
    return text::isSpaceOrLineBreak(c) || (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}

UnicodeString trimSpacesAndPunctuation(const UnicodeString& input) {
    // Both ends move by whole code points, so a surrogate pair is never split. Input of nothing
    // but spaces and punctuation ends with start == end and gives an empty string.
    int32_t start = 0;
    int32_t end = input.length();
    while (start < end && isSpaceOrPunctuation(input.char32At(start))) start += U16_LENGTH(input.char32At(start));
    while (end > start && isSpaceOrPunctuation(input.char32At(end - 1))) end -= U16_LENGTH(input.char32At(end - 1));
    return UnicodeString(input, start, end - start);
}

struct Phrase {
    UnicodeString text;
    std::size_t characters;  // user-perceived characters
};

// Entries must be written in lower case: they are compared with lowered text, and nothing lowers
// them here.
std::vector<Phrase> phrases(std::initializer_list<const char*> entries) {
    std::vector<Phrase> list;
    for (const char* entry : entries) {
        UnicodeString phrase = nfc(text::fromUtf8(entry));
        list.push_back({phrase, text::graphemeCount(phrase)});
    }
    return list;
}

// Longest first, so that "nenne es" is tried before "nenne"; equal lengths keep their order.
std::vector<Phrase> longestFirst(std::vector<Phrase> list) {
    // If "nenne" came first, "nenne es Rechnung" would give the name "es Rechnung".
    std::stable_sort(list.begin(), list.end(),
                     [](const Phrase& a, const Phrase& b) { return a.characters > b.characters; });
    return list;
}

const std::vector<Phrase>& openPhrases() {
    static const auto list = phrases({"öffnen", "öffne", "öffne es", "zeigen", "zeig es", "anzeigen"});
    return list;
}
const std::vector<Phrase>& filePhrases() {
    static const auto list = phrases({"ablegen", "fertig", "speichern", "bestätigen", "passt", "leg ab", "lege ab"});
    return list;
}
const std::vector<Phrase>& mailPhrases() {
    static const auto list = phrases({"per mail", "mail", "schicken", "senden", "verschicken", "per mail senden"});
    return list;
}
const std::vector<Phrase>& renamePrefixes() {
    static const auto list =
        longestFirst(phrases({"nenne es", "nenn es", "nenne", "nenn", "benenne es", "umbenennen in", "name"}));
    return list;
}
const std::vector<Phrase>& mailPrefixes() {
    static const auto list = longestFirst(phrases({"schick es an", "schicke es an", "schick an", "schicke an",
                                                   "sende an", "sende es an", "mail an", "per mail an"}));
    return list;
}
// The bare prepositions also catch "Nach Steuern 2024", which moves to "Steuern 2024"; the space
// that after() demands keeps "Innenhof" a name.
const std::vector<Phrase>& movePrefixes() {
    static const auto list =
        longestFirst(phrases({"verschiebe nach", "verschieben nach", "lege ab in", "leg ab in", "ablegen in",
                              "ablegen unter", "ordner", "nach", "in", "unter"}));
    return list;
}

bool equalsOneOf(const UnicodeString& lowered, const std::vector<Phrase>& list) {
    return std::any_of(list.begin(), list.end(), [&](const Phrase& phrase) { return phrase.text == lowered; });
}

// When the sentence begins with a phrase and a space, the rest of the spoken sentence after it,
// cut by characters so that it keeps its spoken case. A phrase with nothing after it does not
// count, and the next one is tried.
std::optional<UnicodeString> after(const std::vector<Phrase>& prefixes, const UnicodeString& lowered,
                                   const UnicodeString& trimmed) {
    for (const Phrase& phrase : prefixes) {
        // The phrase and its space: "nenne es" has 8 characters, so head is 9, and "Nenne es
        // Rechnung Mai" leaves "Rechnung Mai".
        const std::size_t head = phrase.characters + 1;
        UnicodeString expected(phrase.text);
        expected.append(u' ');
        if (text::firstGraphemes(lowered, head) != expected) continue;
        // Measured anew in the spoken text, since lower-casing can change the number of code units
        // and an offset into `lowered` might cut elsewhere.
        const int32_t cut = text::firstGraphemes(trimmed, head).length();
        UnicodeString rest = text::trimSpaces(UnicodeString(trimmed, cut));
        if (!rest.isEmpty()) return rest;
    }
    return std::nullopt;
}

}  // namespace

VoiceCommand VoiceCommand::parse(std::string_view spoken) {
    const UnicodeString trimmed = trimSpacesAndPunctuation(nfc(text::fromUtf8(spoken)));
    // Lower-casing can leave text that is no longer in NFC, and the phrases are compared by code
    // units, so it is normalized again.
    const UnicodeString lowered = nfc(text::lower(trimmed));

    if (equalsOneOf(lowered, openPhrases())) return open();
    // "Lege ab." is trimmed to a whole phrase and files; "Lege ab in Steuern" is none and reaches
    // the move prefixes.
    if (equalsOneOf(lowered, filePhrases())) return file();
    if (equalsOneOf(lowered, mailPhrases())) return mail();
    if (auto rest = after(renamePrefixes(), lowered, trimmed)) return rename(text::toUtf8(*rest));
    if (auto rest = after(mailPrefixes(), lowered, trimmed)) return mail(text::toUtf8(*rest));
    if (auto rest = after(movePrefixes(), lowered, trimmed)) return move(text::toUtf8(*rest));
    // Empty or punctuation-only input also ends here, as a rename with an empty name.
    return rename(text::toUtf8(trimmed));
}

std::ostream& operator<<(std::ostream& out, const VoiceCommand& command) {
    switch (command.kind()) {
        case VoiceCommand::Kind::rename: out << "rename"; break;
        case VoiceCommand::Kind::move: out << "move"; break;
        case VoiceCommand::Kind::mail: out << "mail"; break;
        case VoiceCommand::Kind::open: out << "open"; break;
        case VoiceCommand::Kind::file: out << "file"; break;
    }
    // A mail without a recipient prints as mail, one with an empty recipient as mail("").
    if (command.payload()) out << "(\"" << *command.payload() << "\")";
    return out;
}

}  // namespace fildor
