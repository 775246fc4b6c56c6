#pragma once
// What the program knows about one document. Empty texts and lists mean "not found"; the record
// itself never trims or limits its members, each producer decides that.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace fildor {

// A point in time with millisecond resolution (what the date formatter works with).
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

struct DocFields {
    std::optional<Date> datum;
    std::string firma;
    std::string typ;
    std::string betreff;
    std::string betrag;
    std::string kundennr;
    std::vector<std::string> schlagworte;
    std::vector<std::string> namensvorschlaege;

    bool operator==(const DocFields&) const = default;
};

// Keyed form: the member names are the keys; "datum" (milliseconds since 1970, UTC) is written
// only when present and may be missing; every other key is required. Reading throws
// nlohmann::json::exception on a missing key or a value of the wrong type.
nlohmann::json toJson(const DocFields& fields);
DocFields docFieldsFromJson(const nlohmann::json& json);

}  // namespace fildor
