/*
 * Cleans text into a file name and picks a path in a folder that is not yet taken. The two steps
 * are independent: uniqueURL() does not clean its parts, so free text should go through sanitize()
 * first.
 */
#include "core/FileNaming.h"

#include <stdexcept>
#include <system_error>

#include "core/UnicodeText.h"

namespace fildor::FileNaming {
namespace {

constexpr std::size_t kMaxNameCharacters = 180;

// Checking single UTF-16 units is enough, since these characters are all ASCII and cannot be half
// of a surrogate pair.
bool isForbidden(char16_t unit) {
    switch (unit) {
        case u'/': case u'\\': case u':': case u'*': case u'?':
        case u'"': case u'<': case u'>': case u'|': case u'\0':
            return true;
        default:
            return false;
    }
}

icu::UnicodeString withoutDoubledSpaces(const icu::UnicodeString& in) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < in.length(); ++i) {
        const char16_t unit = in.charAt(i);
        // Comparing with the last unit written shrinks a run of any length to one space.
        if (unit == u' ' && out.length() > 0 && out.charAt(out.length() - 1) == u' ') continue;
        out.append(unit);
    }
    return out;
}

std::string candidate(const std::string& base, const std::string& ext) {
    return ext.empty() ? base : base + "." + ext;
}

}  // namespace

// The steps build on each other: " ..a/b  c" becomes " ..a-b c", is trimmed to "..a-b c" and ends
// as "a-b c". Dots are dropped after trimming because a leading space would hide them.
std::string sanitize(std::string_view name) {
    icu::UnicodeString text = text::fromUtf8(name);
    for (int32_t i = 0; i < text.length(); ++i) {
        if (isForbidden(text.charAt(i))) text.setCharAt(i, u'-');
    }
    text = withoutDoubledSpaces(text);
    text = text::trimSpacesAndLineBreaks(text);
    int32_t dots = 0;
    while (dots < text.length() && text.charAt(dots) == u'.') ++dots;
    text.remove(0, dots);

    if (text::graphemeCount(text) > kMaxNameCharacters) {
        text = text::trimSpaces(text::firstGraphemes(text, kMaxNameCharacters));
    }
    // The character limit does not bound the bytes: 180 times "ü" is 360 bytes, so it is cut again
    // to 123 characters, or 246 bytes. Each cut can end on a space, hence the trimming.
    if (text::toUtf8(text).size() > kMaxNameBytes) {
        text = text::trimSpaces(text::prefixWithinUtf8Bytes(text, kMaxNameBytes));
    }
    // Input made only of spaces or dots has nothing left by now.
    if (text.isEmpty()) return "Dokument";
    return text::toUtf8(text);
}

std::filesystem::path uniqueURL(const std::filesystem::path& folder, const std::string& base,
                                const std::string& ext, const ExistsPredicate& exists) {
    // A "/" would add path components, so the result could lie outside the folder.
    for (const std::string* part : {&base, &ext}) {
        if (part->find('/') != std::string::npos || part->find('\0') != std::string::npos) {
            throw std::invalid_argument("file name part contains '/' or NUL");
        }
    }
    const ExistsPredicate taken = exists ? exists : [](const std::filesystem::path& path) {
        std::error_code error;
        // A dangling symbolic link still occupies the name.
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    };
    std::filesystem::path location = folder / candidate(base, ext);
    for (unsigned long long n = 2; taken(location); ++n) {
        location = folder / candidate(base + " " + std::to_string(n), ext);
    }
    return location;
}

}  // namespace fildor::FileNaming
