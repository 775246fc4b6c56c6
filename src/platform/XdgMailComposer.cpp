#include "platform/XdgMailComposer.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fildor {
namespace {

// Code points of one part, or none when the text is not valid UTF-8.
std::optional<std::vector<UChar32>> codePoints(std::string_view text) {
    std::vector<UChar32> points;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return std::nullopt;
        points.push_back(c);
    }
    return points;
}

bool isAsciiAlnum(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters and digits beyond ASCII are allowed (internationalised addresses), nothing else is.
bool isWordCharacter(UChar32 c) { return isAsciiAlnum(c) || (c > 0x7F && u_isalnum(c)); }

bool isPlainLocalPart(const std::vector<UChar32>& part) {
    if (part.empty() || part.size() > 64 || part.front() == '.' || part.back() == '.') return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
        const UChar32 c = part[i];
        if (c == '.' && part[i + 1] == '.') return false;
        if (!isWordCharacter(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    }
    return true;
}

bool isPlainDomain(const std::vector<UChar32>& domain) {
    std::size_t labels = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i < domain.size() && domain[i] != '.') {
            if (!isWordCharacter(domain[i]) && domain[i] != '-') return false;
            continue;
        }
        if (i == start || domain[start] == '-' || domain[i - 1] == '-' || i - start > 63) return false;
        ++labels;
        start = i + 1;
    }
    return labels >= 2;
}

}  // namespace

bool XdgMailComposer::isPlainAddress(std::string_view address) {
    if (address.empty() || address.size() > 254 || address.front() == '-') return false;
    const auto at = address.find('@');
    if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
    const auto local = codePoints(address.substr(0, at));
    const auto domain = codePoints(address.substr(at + 1));
    return local && domain && isPlainLocalPart(*local) && isPlainDomain(*domain);
}

void XdgMailComposer::compose(const std::optional<std::string>& to, const std::string& subject,
                              const std::vector<std::filesystem::path>& attachments) {
    QStringList arguments{QStringLiteral("--utf8")};
    // xdg-email refuses an empty option value; an empty subject is simply not given.
    if (!subject.empty()) arguments << QStringLiteral("--subject") << QString::fromStdString(subject);
    for (const auto& file : attachments) {
        if (file.empty()) continue;
        // Absolute, so that no file name can read as an option.
        arguments << QStringLiteral("--attach") << QString::fromStdString(std::filesystem::absolute(file).string());
    }
    if (to && isPlainAddress(*to)) arguments << QString::fromStdString(*to);
    // Nothing happens when xdg-email is missing, as with a desktop without a mail program.
    QProcess::startDetached(QStringLiteral("xdg-email"), arguments);
}

}  // namespace fildor
