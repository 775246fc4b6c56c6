/*
 * Converts a Casing to its text form and back, matching letter case exactly.
 */
#include "core/Casing.h"

namespace fildor::casings {

std::string_view rawValue(Casing casing) {
    switch (casing) {
        case Casing::asIs: return "asIs";
        case Casing::lower: return "lower";
        case Casing::upper: return "upper";
    }
    return "asIs";
}

std::optional<Casing> fromRaw(std::string_view raw) {
    // A Casing missing from this list has a raw value that never reads back.
    for (Casing casing : {Casing::asIs, Casing::lower, Casing::upper}) {
        if (rawValue(casing) == raw) return casing;
    }
    return std::nullopt;
}

}  // namespace fildor::casings
