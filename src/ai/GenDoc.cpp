/*
 * Builds the schema the on-device model is asked to follow and turns its answer into a GenDoc and
 * back. One property table drives the schema, while the reading and writing functions spell the
 * same eight names themselves, so a renamed property has to change in all three places. Reading is
 * strict: a missing or wrongly typed property throws the same AppError, and no partly filled
 * record is returned.
 */
#include "ai/GenDoc.h"

#include <array>
#include <string_view>

namespace fildor {
namespace {

struct Property {
    const char* name;
    const char* description;
    bool list;
};

// The order here is the order in the schema, because generationSchema() inserts the entries one
// after another. Counts and formats asked for in the descriptions reach the model only as text;
// reading checks types alone.
constexpr std::array<Property, 8> kProperties{{
    {"datum", "Dokumentdatum im Format yyyy-MM-dd, leer wenn unbekannt", false},
    {"absender_firma", "Absender bzw. Firma", false},
    {"dokumenttyp", "Dokumenttyp, z. B. Rechnung, Brief, Vertrag", false},
    {"betreff", "Kurzer Betreff, höchstens 6 Wörter", false},
    {"betrag", "Betrag falls vorhanden, sonst leer", false},
    {"kundennr", "Kundennummer falls vorhanden, sonst leer", false},
    {"schlagworte", "3 bis 8 Schlagworte", true},
    {"namensvorschlaege", "Genau drei Dateinamen ohne Endung", true},
}};

AppError incomplete() {
    return {"OnDeviceModel", 1, "Das Sprachmodell hat kein vollständiges Ergebnis geliefert."};
}

std::string textProperty(const nlohmann::json& content, const char* name) {
    const auto it = content.find(name);
    if (it == content.end() || !it->is_string()) throw incomplete();
    return it->get<std::string>();
}

std::vector<std::string> listProperty(const nlohmann::json& content, const char* name) {
    const auto it = content.find(name);
    if (it == content.end() || !it->is_array()) throw incomplete();
    std::vector<std::string> list;
    // One element that is not a string rejects the whole list; an empty array passes and gives an
    // empty list.
    for (const auto& element : *it) {
        if (!element.is_string()) throw incomplete();
        list.push_back(element.get<std::string>());
    }
    return list;
}

}  // namespace

nlohmann::ordered_json GenDoc::generationSchema() {
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    for (const Property& property : kProperties) {
        nlohmann::ordered_json definition;
        definition["description"] = property.description;
        if (property.list) {
            definition["type"] = "array";
            // The nested braces make an object with the single member "type", not an array.
            definition["items"] = {{"type", "string"}};
        } else {
            definition["type"] = "string";
        }
        properties[property.name] = std::move(definition);
    }
    nlohmann::ordered_json schema;
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    return schema;
}

nlohmann::ordered_json GenDoc::generatedContent() const {
    // ordered_json keeps the order of insertion; plain nlohmann::json would sort the names.
    nlohmann::ordered_json content;
    content["datum"] = datum;
    content["absender_firma"] = absender_firma;
    content["dokumenttyp"] = dokumenttyp;
    content["betreff"] = betreff;
    content["betrag"] = betrag;
    content["kundennr"] = kundennr;
    content["schlagworte"] = schlagworte;
    content["namensvorschlaege"] = namensvorschlaege;
    return content;
}

GenDoc GenDoc::fromGeneratedContent(const nlohmann::json& content) {
    if (!content.is_object()) throw incomplete();
    GenDoc doc;
    doc.datum = textProperty(content, "datum");
    doc.absender_firma = textProperty(content, "absender_firma");
    doc.dokumenttyp = textProperty(content, "dokumenttyp");
    doc.betreff = textProperty(content, "betreff");
    doc.betrag = textProperty(content, "betrag");
    doc.kundennr = textProperty(content, "kundennr");
    doc.schlagworte = listProperty(content, "schlagworte");
    doc.namensvorschlaege = listProperty(content, "namensvorschlaege");
    return doc;
}

AnalysisJSON GenDoc::analysisJSON() const {
    // Filled by position, so the order must match the members of AnalysisJSON; two swapped strings
    // would still compile.
    return {datum, absender_firma, dokumenttyp, betreff, betrag, kundennr, schlagworte, namensvorschlaege};
}

}  // namespace fildor
