/*
 * Trims, counts, cuts and splits UTF-16 text on ICU without ever splitting a surrogate pair.
 * Trimming takes one of the white-space tests as its predicate, and line splitting combines the
 * line-break test with the space trim. Counting and cutting walk the boundaries of a break
 * iterator cloned from one shared prototype; when none can be had they go by code points instead.
 */
#include "core/UnicodeText.h"

#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace fildor::text {
namespace {

// Creating a break iterator loads rule data; cloning a prototype is much cheaper.
std::unique_ptr<icu::BreakIterator> characterIterator() {
    // The prototype is built once, and a failed load leaves it null for the rest of the process,
    // so callers must handle a null result. Each caller needs its own clone because an iterator
    // holds its text and position; the mutex lets one thread at a time clone.
    static std::once_flag once;
    static std::unique_ptr<icu::BreakIterator> prototype;
    static std::mutex cloneMutex;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) prototype.reset();
    });
    if (!prototype) return nullptr;
    std::lock_guard lock(cloneMutex);
    return std::unique_ptr<icu::BreakIterator>(prototype->clone());
}

template <class Predicate>
icu::UnicodeString trimBy(const icu::UnicodeString& text, Predicate keepOut) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        UChar32 c = text.char32At(start);
        if (!keepOut(c)) break;
        start += U16_LENGTH(c);
    }
    while (end > start) {
        // On the second half of a surrogate pair char32At gives the whole code point, so the step
        // back covers both units.
        UChar32 c = text.char32At(end - 1);
        if (!keepOut(c)) break;
        end -= U16_LENGTH(c);
    }
    return icu::UnicodeString(text, start, end - start);
}

// A lone surrogate counts 3, which matches the three bytes of the U+FFFD that toUtf8 writes for
// it.
std::size_t utf8Length(UChar32 c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c < 0x10000) return 3;
    return 4;
}

}  // namespace

icu::UnicodeString fromUtf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isSpace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isSpaceOrLineBreak(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isLetter(UChar32 c) {
    const uint32_t mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

icu::UnicodeString trimSpaces(const icu::UnicodeString& text) { return trimBy(text, isSpace); }

icu::UnicodeString trimSpacesAndLineBreaks(const icu::UnicodeString& text) {
    return trimBy(text, isSpaceOrLineBreak);
}

// Below U+0300 every code point is a character of its own, except CR LF: most text of German
// letters never needs the break iterator.
static bool simpleClusters(const icu::UnicodeString& text) {
    // Surrogates lie above 0x300 too, so true means one unit per character and length() is the
    // count. A CR without LF also takes the slower path, with the same result.
    const char16_t* units = text.getBuffer();
    for (int32_t i = 0; i < text.length(); ++i) {
        if (units[i] >= 0x300 || units[i] == u'\r') return false;
    }
    return true;
}

std::size_t graphemeCount(const icu::UnicodeString& text) {
    if (text.isEmpty()) return 0;
    if (simpleClusters(text)) return static_cast<std::size_t>(text.length());
    auto it = characterIterator();
    if (!it) return static_cast<std::size_t>(text.countChar32());
    it->setText(text);
    std::size_t count = 0;
    // Each next() gives the end of one cluster: e plus U+0301 has its only boundary at 2 and
    // counts 1, where the code point fallback counts 2.
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++count;
    return count;
}

icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, std::size_t count) {
    // Without this the loop would run through and return the whole text, as seen is already 1 at
    // the first comparison.
    if (count == 0) return {};
    auto it = characterIterator();
    if (!it) return icu::UnicodeString(text, 0, text.moveIndex32(0, static_cast<int32_t>(count)));
    it->setText(text);
    std::size_t seen = 0;
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) {
        if (++seen == count) return icu::UnicodeString(text, 0, pos);
    }
    return text;
}

icu::UnicodeString prefixWithinUtf8Bytes(const icu::UnicodeString& text, std::size_t maxBytes) {
    auto it = characterIterator();
    std::size_t bytes = 0;
    int32_t lastFit = 0;
    int32_t index = 0;
    // The byte total and index carry over between calls, so each code point is measured once. With
    // a limit of 5, "aé€" reaches 1, 3, then 6 bytes, and the cut stays after é.
    auto advanceTo = [&](int32_t boundary) {
        while (index < boundary) {
            UChar32 c = text.char32At(index);
            bytes += utf8Length(c);
            index += U16_LENGTH(c);
        }
        return bytes <= maxBytes;
    };
    if (!it) {
        while (index < text.length() && advanceTo(index + U16_LENGTH(text.char32At(index)))) lastFit = index;
        return icu::UnicodeString(text, 0, lastFit);
    }
    it->setText(text);
    for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) {
        // A cluster that does not fit is left out whole: e plus U+0301 takes 3 bytes, so a limit
        // of 2 gives the empty text, not a bare e.
        if (!advanceTo(pos)) break;
        lastFit = pos;
    }
    return icu::UnicodeString(text, 0, lastFit);
}

icu::UnicodeString lower(const icu::UnicodeString& text) {
    icu::UnicodeString copy(text);
    return copy.toLower(icu::Locale::getRoot());
}

icu::UnicodeString upper(const icu::UnicodeString& text) {
    icu::UnicodeString copy(text);
    return copy.toUpper(icu::Locale::getRoot());
}

std::string lowerUtf8(std::string_view utf8) { return toUtf8(lower(fromUtf8(utf8))); }

std::vector<icu::UnicodeString> nonEmptyLines(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> lines;
    auto flush = [&](int32_t start, int32_t end) {
        icu::UnicodeString line = trimSpaces(icu::UnicodeString(text, start, end - start));
        if (!line.isEmpty()) lines.push_back(std::move(line));
    };
    int32_t start = 0;
    const int32_t length = text.length();
    for (int32_t i = 0; i < length; ++i) {
        const char16_t unit = text.charAt(i);
        if (!isLineBreak(unit)) continue;
        flush(start, i);
        // For "a", CR, LF, "b" the CR flushes 0 to 1 and start becomes 3, so the last flush takes
        // "b".
        if (unit == u'\r' && i + 1 < length && text.charAt(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    flush(start, length);
    return lines;
}

}  // namespace fildor::text
