#pragma once
// The record the on-device model fills by guided generation: the eight answer members, none
// optional, each with the description the model is given.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/AnalysisJSON.h"
#include "core/AppError.h"

namespace fildor {

struct GenDoc {
    std::string datum;
    std::string absender_firma;
    std::string dokumenttyp;
    std::string betreff;
    std::string betrag;
    std::string kundennr;
    std::vector<std::string> schlagworte;
    std::vector<std::string> namensvorschlaege;

    bool operator==(const GenDoc&) const = default;

    // An object type with the eight properties in member order: name, description, type (string
    // or array of strings); no further guides.
    static nlohmann::ordered_json generationSchema();

    // The generated content: the eight properties by name, in member order.
    nlohmann::ordered_json generatedContent() const;
    // Reads the eight properties by name; throws AppError (domain "OnDeviceModel") when one is
    // missing or of the wrong type.
    static GenDoc fromGeneratedContent(const nlohmann::json& content);

    // All eight members present with the same values.
    AnalysisJSON analysisJSON() const;
};

}  // namespace fildor
