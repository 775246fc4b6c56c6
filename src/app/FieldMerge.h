#pragma once
// The model's document fields completed from the rule fields.

#include "core/DocFields.h"

namespace fildor::FieldMerge {

// Starts from `model`: a missing date, an empty text (no characters at all; white space counts as
// content) and an empty keyword list are taken from `rules`; the model's name proposals stay as
// they are, also when empty.
DocFields merge(const DocFields& rules, const DocFields& model);

}  // namespace fildor::FieldMerge
