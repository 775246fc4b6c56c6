/*
 * Turns a language model's JSON reply into document fields in two steps. decode() parses the reply
 * and checks the type of each known key through textAt() and listAt(), so a malformed reply ends
 * there with a German message. fields() works on the decoded struct and is forgiving: absent texts
 * become empty strings, and a date that parseDay() cannot read is left out.
 */
#include "ai/AnalysisJSON.h"

#include <nlohmann/json.hpp>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include "core/UnicodeText.h"

namespace fildor {
namespace {

using nlohmann::json;

std::optional<std::string> textAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw AnalysisDecodeError(std::string("\"") + key + "\" ist kein Text.");
    return it->get<std::string>();
}

std::optional<std::vector<std::string>> listAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw AnalysisDecodeError(std::string("\"") + key + "\" ist keine Liste.");
    std::vector<std::string> list;
    list.reserve(it->size());
    for (const auto& element : *it) {
        // Null may stand for the whole list but not for an element: ["a", null] fails the answer.
        if (!element.is_string()) throw AnalysisDecodeError(std::string("\"") + key + "\" enthält keinen Text.");
        list.push_back(element.get<std::string>());
    }
    return list;
}

// "yyyy-MM-dd" under en_US_POSIX, strictly, at local midnight of the current time zone.
std::optional<Date> parseDay(const std::string& value) {
    // Only the first ten characters count, so "2024-03-05T10:00" is read as "2024-03-05".
    const icu::UnicodeString head = text::firstGraphemes(text::fromUtf8(value), 10);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale posix("en_US_POSIX");
    icu::SimpleDateFormat format(icu::UnicodeString(u"yyyy-MM-dd"), posix, status);
    if (U_FAILURE(status)) return std::nullopt;
    // The format takes ownership of the calendar, and the calendar that of the time zone.
    format.adoptCalendar(new icu::GregorianCalendar(icu::TimeZone::createDefault(), posix, status));
    // Leniency is kept in the calendar, so this has to follow adoptCalendar(). Without it
    // "2024-02-30" would roll over to 1 March.
    format.setLenient(false);
    icu::ParsePosition position(0);
    const UDate date = format.parse(head, position);
    // Parsing can stop early without an error, so the whole of head must also have been consumed.
    if (position.getErrorIndex() >= 0 || position.getIndex() != head.length()) return std::nullopt;
    return Date(std::chrono::milliseconds(static_cast<long long>(date)));
}

}  // namespace

AnalysisJSON AnalysisJSON::decode(std::string_view text) {
    json object;
    try {
        object = json::parse(text);
    } catch (const json::exception&) {
        // The parser's own message is English and may quote the reply; neither belongs in the UI.
        throw AnalysisDecodeError("Die Antwort ist kein gültiges JSON.");
    }
    // find() on an array or a number finds nothing, so without this check a reply of [] would pass
    // as an answer with every field absent.
    if (!object.is_object()) throw AnalysisDecodeError("Die Antwort ist kein JSON-Objekt.");
    AnalysisJSON answer;
    answer.datum = textAt(object, "datum");
    answer.absender_firma = textAt(object, "absender_firma");
    answer.dokumenttyp = textAt(object, "dokumenttyp");
    answer.betreff = textAt(object, "betreff");
    answer.betrag = textAt(object, "betrag");
    answer.kundennr = textAt(object, "kundennr");
    answer.schlagworte = listAt(object, "schlagworte");
    answer.namensvorschlaege = listAt(object, "namensvorschlaege");
    return answer;
}

DocFields AnalysisJSON::fields() const {
    DocFields fields;
    if (datum) fields.datum = parseDay(*datum);
    fields.firma = absender_firma.value_or("");
    fields.typ = dokumenttyp.value_or("");
    fields.betreff = betreff.value_or("");
    fields.betrag = betrag.value_or("");
    fields.kundennr = kundennr.value_or("");
    fields.schlagworte = schlagworte.value_or(std::vector<std::string>{});
    if (namensvorschlaege) {
        const auto& proposals = *namensvorschlaege;
        // The smaller count keeps the end iterator in range: two proposals copy two, five copy
        // three.
        fields.namensvorschlaege.assign(proposals.begin(),
                                        proposals.begin() + std::min<std::size_t>(3, proposals.size()));
    }
    return fields;
}

}  // namespace fildor
