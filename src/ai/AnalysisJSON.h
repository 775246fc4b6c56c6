#pragma once
// A language model's decoded answer and its conversion into document fields.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/DocFields.h"

namespace fildor {

// Thrown when a model's answer is not the JSON object the contract asks for.
class AnalysisDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AnalysisJSON {
    std::optional<std::string> datum;
    std::optional<std::string> absender_firma;
    std::optional<std::string> dokumenttyp;
    std::optional<std::string> betreff;
    std::optional<std::string> betrag;
    std::optional<std::string> kundennr;
    std::optional<std::vector<std::string>> schlagworte;
    std::optional<std::vector<std::string>> namensvorschlaege;

    bool operator==(const AnalysisJSON&) const = default;

    // Strict decoding of a JSON object: a missing key or null is absent, any other type fails
    // the whole answer (AnalysisDecodeError); unknown keys are ignored, texts are kept as sent.
    static AnalysisJSON decode(std::string_view json);

    // The document fields for this answer: the date from "yyyy-MM-dd" (local midnight), the
    // first three name proposals, nothing else normalised.
    DocFields fields() const;
};

}  // namespace fildor
