/*
 * Maps name parts to raw values and labels, and raw values back, through one constant table.
 */
#include "core/NamePart.h"

namespace fildor::nameparts {
namespace {

struct Row {
    NamePart part;
    std::string_view raw;
    std::string_view title;
};

// Rows stand in the enum's order, because rowOf() uses the enumerator's value as index: betreff is
// 3, the fourth row.
constexpr std::array<Row, 5> rows{{
    {NamePart::datum, "datum", "Datum"},
    {NamePart::firma, "firma", "Firma"},
    {NamePart::typ, "typ", "Typ"},
    {NamePart::betreff, "betreff", "Betreff"},
    {NamePart::betrag, "betrag", "Betrag"},
}};

const Row& rowOf(NamePart part) { return rows[static_cast<std::size_t>(part)]; }

}  // namespace

std::string_view rawValue(NamePart part) { return rowOf(part).raw; }
std::string_view title(NamePart part) { return rowOf(part).title; }

std::optional<NamePart> fromRaw(std::string_view raw) {
    for (const Row& row : rows) {
        if (row.raw == raw) return row.part;
    }
    // Reached for empty text too, as no row's raw value is empty.
    return std::nullopt;
}

}  // namespace fildor::nameparts
