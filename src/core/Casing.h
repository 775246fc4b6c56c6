#pragma once
// The letter case applied to a whole rendered file name.

#include <optional>
#include <string_view>

namespace fildor {

enum class Casing { asIs, lower, upper };

namespace casings {
std::string_view rawValue(Casing casing);
// Exact raw value only: "Upper" gives nothing.
std::optional<Casing> fromRaw(std::string_view raw);
}  // namespace casings

}  // namespace fildor
