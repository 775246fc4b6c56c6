#pragma once
// One building block of a file name, taken from a document field.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace fildor {

enum class NamePart { datum, firma, typ, betreff, betrag };

namespace nameparts {

inline constexpr std::array<NamePart, 5> allCases{NamePart::datum, NamePart::firma, NamePart::typ,
                                                  NamePart::betreff, NamePart::betrag};

// The raw value, also the identifier ("datum").
std::string_view rawValue(NamePart part);
// The German label shown to the user ("Datum").
std::string_view title(NamePart part);
// Exact raw value only: "Datum" gives nothing.
std::optional<NamePart> fromRaw(std::string_view raw);

}  // namespace nameparts
}  // namespace fildor
