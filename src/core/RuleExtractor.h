#pragma once
// Document fields from fixed rules for German business letters, without any language model.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DocFields.h"

namespace fildor::RuleExtractor {

struct TypeRow {
    std::string name;
    std::vector<std::string> keywords;  // lower case
};

// The document types in table order.
const std::vector<TypeRow>& types();

// Never fails: rules that find nothing leave their member empty ("Dokument" for the type).
// `now` bounds the date: nothing later than now + 365 days is taken.
DocFields extract(std::string_view text, std::chrono::system_clock::time_point now);
DocFields extract(std::string_view text);

// Lower-case e-mail addresses in order of first occurrence, without repetitions.
std::vector<std::string> emails(std::string_view text);

}  // namespace fildor::RuleExtractor
