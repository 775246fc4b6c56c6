/*
 * Fills the gaps in one set of fields from another, so a single result can mix both sources.
 */
#include "app/FieldMerge.h"

namespace fildor::FieldMerge {

DocFields merge(const DocFields& rules, const DocFields& model) {
    DocFields merged = model;
    if (!merged.datum) merged.datum = rules.datum;
    // Each text is decided alone: a set firma stays while an empty typ is filled.
    for (auto member : {&DocFields::firma, &DocFields::typ, &DocFields::betreff, &DocFields::betrag, &DocFields::kundennr}) {
        if ((merged.*member).empty()) merged.*member = rules.*member;
    }
    if (merged.schlagworte.empty()) merged.schlagworte = rules.schlagworte;
    return merged;
}

}  // namespace fildor::FieldMerge
