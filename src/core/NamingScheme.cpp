/*
 * Builds a file name from a document's fields and converts the rule for doing so to and from JSON.
 * render() gets the text of each part from valueOf(), with dates going through formatter(), then
 * joins, wraps, cases and sanitises the result. toJson() and fromJson() share the same six keys,
 * so a key renamed in one has to be renamed in the other.
 */
#include "core/NamingScheme.h"

#include <nlohmann/json.hpp>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include "core/FileNaming.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

std::string formatDate(Date date, const std::string& pattern) {
    auto format = NamingScheme::formatter(pattern);
    icu::UnicodeString out;
    // UDate counts milliseconds since 1970 in UTC and the tick count is passed on unconverted, so
    // Date has to tick in milliseconds. The formatter's time zone decides which calendar day comes
    // out.
    format->format(static_cast<UDate>(date.time_since_epoch().count()), out);
    return text::toUtf8(out);
}

std::string valueOf(NamePart part, const DocFields& fields, const std::string& dateFormat) {
    switch (part) {
        case NamePart::datum: return fields.datum ? formatDate(*fields.datum, dateFormat) : std::string();
        case NamePart::firma: return fields.firma;
        case NamePart::typ: return fields.typ;
        case NamePart::betreff: return fields.betreff;
        case NamePart::betrag: return fields.betrag;
    }
    return {};
}

}  // namespace

const NamingScheme& NamingScheme::standard() {
    static const NamingScheme scheme;
    return scheme;
}

std::unique_ptr<icu::SimpleDateFormat> NamingScheme::formatter(const std::string& pattern) {
    const icu::Locale german("de_DE");
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(text::fromUtf8(pattern), german, status);
    if (U_FAILURE(status)) {
        // An unusable pattern formats as nothing rather than failing the whole name.
        status = U_ZERO_ERROR;
        format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), german, status);
    }
    status = U_ZERO_ERROR;
    // The formatter takes ownership of the calendar, and the calendar of the time zone, so neither
    // is deleted here.
    format->adoptCalendar(new icu::GregorianCalendar(icu::TimeZone::createDefault(), german, status));
    return format;
}

std::string NamingScheme::render(const DocFields& fields) const {
    icu::UnicodeString joined;
    bool first = true;
    const icu::UnicodeString sep = text::fromUtf8(separator);
    for (NamePart part : parts) {
        icu::UnicodeString value = text::trimSpaces(text::fromUtf8(valueOf(part, fields, dateFormat)));
        // A part that is empty after trimming drops out together with its separator: date
        // 2024-03-05, no firma and typ "Rechnung" give "2024-03-05 Rechnung" with a single space.
        if (value.isEmpty()) continue;
        if (!first) joined += sep;
        joined += value;
        first = false;
    }
    icu::UnicodeString name = text::fromUtf8(prefix) + joined + text::fromUtf8(suffix);
    // Casing covers prefix, suffix and the formatted date too. Sanitising comes last so that it
    // sees the final text.
    switch (casing) {
        case Casing::asIs: break;
        case Casing::lower: name = text::lower(name); break;
        case Casing::upper: name = text::upper(name); break;
    }
    return FileNaming::sanitize(text::toUtf8(name));
}

std::string NamingScheme::toJson() const {
    nlohmann::json partList = nlohmann::json::array();
    for (NamePart part : parts) partList.push_back(std::string(nameparts::rawValue(part)));
    const nlohmann::json json = {
        {"parts", partList},
        {"separator", separator},
        {"dateFormat", dateFormat},
        {"prefix", prefix},
        {"suffix", suffix},
        {"casing", std::string(casings::rawValue(casing))},
    };
    // With the default error handler dump() throws on invalid UTF-8; here such bytes become
    // U+FFFD, so that text reads back changed.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<NamingScheme> NamingScheme::fromJson(std::string_view json) {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;

    auto stringAt = [&](const char* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };

    NamingScheme scheme;
    auto partsIt = value.find("parts");
    if (partsIt == value.end() || !partsIt->is_array()) return std::nullopt;
    // A new scheme already holds the four default parts, and the stored ones would be appended to
    // them. An empty array is accepted and repeated parts are kept.
    scheme.parts.clear();
    for (const auto& element : *partsIt) {
        if (!element.is_string()) return std::nullopt;
        auto part = nameparts::fromRaw(element.get<std::string>());
        if (!part) return std::nullopt;
        scheme.parts.push_back(*part);
    }
    auto separator = stringAt("separator");
    auto dateFormat = stringAt("dateFormat");
    auto prefix = stringAt("prefix");
    auto suffix = stringAt("suffix");
    auto casingText = stringAt("casing");
    if (!separator || !dateFormat || !prefix || !suffix || !casingText) return std::nullopt;
    auto casing = casings::fromRaw(*casingText);
    if (!casing) return std::nullopt;
    scheme.separator = *separator;
    scheme.dateFormat = *dateFormat;
    scheme.prefix = *prefix;
    scheme.suffix = *suffix;
    scheme.casing = *casing;
    return scheme;
}

}  // namespace fildor
