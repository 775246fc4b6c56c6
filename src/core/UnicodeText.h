#pragma once
// Unicode helpers on ICU for the rules the program counts and cuts by: grapheme clusters, the two
// white-space sets, locale-independent full case mapping, and safe UTF-8 conversion.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace fildor::text {

// UTF-8 to UTF-16; invalid byte sequences become U+FFFD, nothing is read past the view.
icu::UnicodeString fromUtf8(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Unicode space separators (Zs) and the tab.
bool isSpace(UChar32 c);
// Spaces plus line breaks: every Z category, U+0009 to U+000D and U+0085.
bool isSpaceOrLineBreak(UChar32 c);
// Line feed, carriage return, vertical tab, form feed, next line, line and paragraph separator.
bool isLineBreak(UChar32 c);
// Unicode letter and mark categories.
bool isLetter(UChar32 c);

icu::UnicodeString trimSpaces(const icu::UnicodeString& text);
icu::UnicodeString trimSpacesAndLineBreaks(const icu::UnicodeString& text);

// Number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(const icu::UnicodeString& text);
// The first `count` grapheme clusters; the whole text when it has fewer.
icu::UnicodeString firstGraphemes(const icu::UnicodeString& text, std::size_t count);
// The longest grapheme-aligned prefix whose UTF-8 form has at most `maxBytes` bytes.
icu::UnicodeString prefixWithinUtf8Bytes(const icu::UnicodeString& text, std::size_t maxBytes);

// Locale-independent full case mapping ("Straße" upper-cases to "STRASSE").
icu::UnicodeString lower(const icu::UnicodeString& text);
icu::UnicodeString upper(const icu::UnicodeString& text);
std::string lowerUtf8(std::string_view utf8);

// Splits at every line break (CR LF counts once), trims spaces of each line, drops empty lines.
std::vector<icu::UnicodeString> nonEmptyLines(const icu::UnicodeString& text);

}  // namespace fildor::text
