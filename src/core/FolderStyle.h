#pragma once
// A folder's own naming style (date format and place, separator, letter case), learned from its
// file names, and the naming scheme adapted to it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/Casing.h"
#include "core/NamingScheme.h"

namespace fildor {

struct FolderStyle {
    enum class DatePosition { front, back, none };

    std::optional<std::string> dateFormat;
    DatePosition datePosition = DatePosition::none;
    std::string separator = " ";
    Casing casing = Casing::asIs;
    std::vector<std::string> samples;  // the first 8 usable names, without extension
    double confidence = 0;             // 0 to 1

    bool operator==(const FolderStyle&) const = default;

    // The base scheme with this style's separator, casing and date part (moved, added or dropped);
    // prefix and suffix stay.
    NamingScheme scheme(const NamingScheme& base) const;

    // Keys are the field names; "dateFormat" is left out when absent.
    nlohmann::json toJson() const;
    // Nothing when a key other than "dateFormat" is missing or a value has the wrong type or raw text.
    static std::optional<FolderStyle> fromJson(const nlohmann::json& json);
};

namespace datepositions {
std::string_view rawValue(FolderStyle::DatePosition position);
std::optional<FolderStyle::DatePosition> fromRaw(std::string_view raw);
}  // namespace datepositions

}  // namespace fildor
