/*
 * Converts a document record to a JSON object and back under one set of keys, so a key renamed in
 * one function has to be renamed in the other.
 */
#include "core/DocFields.h"

#include <nlohmann/json.hpp>

namespace fildor {

nlohmann::json toJson(const DocFields& fields) {
    nlohmann::json json = {
        {"firma", fields.firma},
        {"typ", fields.typ},
        {"betreff", fields.betreff},
        {"betrag", fields.betrag},
        {"kundennr", fields.kundennr},
        {"schlagworte", fields.schlagworte},
        {"namensvorschlaege", fields.namensvorschlaege},
    };
    // Date counts milliseconds, so the number written is in that unit: one second after the start
    // of 1970 becomes 1000.
    if (fields.datum) json["datum"] = fields.datum->time_since_epoch().count();
    return json;
}

DocFields docFieldsFromJson(const nlohmann::json& json) {
    DocFields fields;
    // An explicit null counts as a missing date, so both leave datum empty instead of failing in
    // get().
    if (auto it = json.find("datum"); it != json.end() && !it->is_null()) {
        fields.datum = Date(std::chrono::milliseconds(it->get<std::int64_t>()));
    }
    fields.firma = json.at("firma").get<std::string>();
    fields.typ = json.at("typ").get<std::string>();
    fields.betreff = json.at("betreff").get<std::string>();
    fields.betrag = json.at("betrag").get<std::string>();
    fields.kundennr = json.at("kundennr").get<std::string>();
    fields.schlagworte = json.at("schlagworte").get<std::vector<std::string>>();
    fields.namensvorschlaege = json.at("namensvorschlaege").get<std::vector<std::string>>();
    return fields;
}

}  // namespace fildor
