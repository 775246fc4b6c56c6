/*
 * Adapts a naming scheme to a folder's style and converts the style to and from JSON. The base
 * scheme is copied and stays unchanged. Enums travel as raw texts through the paired rawValue and
 * fromRaw functions, so a text changed in one must change in the other. Reading yields a complete
 * style or nothing.
 */
#include "core/FolderStyle.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace fildor {

namespace datepositions {
std::string_view rawValue(FolderStyle::DatePosition position) {
    switch (position) {
        case FolderStyle::DatePosition::front: return "front";
        case FolderStyle::DatePosition::back: return "back";
        case FolderStyle::DatePosition::none: return "none";
    }
    return "none";
}

std::optional<FolderStyle::DatePosition> fromRaw(std::string_view raw) {
    if (raw == "front") return FolderStyle::DatePosition::front;
    if (raw == "back") return FolderStyle::DatePosition::back;
    if (raw == "none") return FolderStyle::DatePosition::none;
    return std::nullopt;
}
}  // namespace datepositions

NamingScheme FolderStyle::scheme(const NamingScheme& base) const {
    NamingScheme adapted = base;
    adapted.separator = separator;
    adapted.casing = casing;
    std::vector<NamePart> withoutDate;
    std::copy_if(base.parts.begin(), base.parts.end(), std::back_inserter(withoutDate),
                 [](NamePart part) { return part != NamePart::datum; });
    // The date part was taken out above, so adding it here cannot give two: with a back position,
    // {datum, a, b} becomes {a, b, datum}. A position other than back puts it first. Without a
    // format, a front or back position leaves the base parts as they are.
    if (dateFormat) {
        adapted.parts = withoutDate;
        if (datePosition == DatePosition::back) adapted.parts.push_back(NamePart::datum);
        else adapted.parts.insert(adapted.parts.begin(), NamePart::datum);
        adapted.dateFormat = *dateFormat;
    } else if (datePosition == DatePosition::none) {
        adapted.parts = withoutDate;
    }
    return adapted;
}

nlohmann::json FolderStyle::toJson() const {
    nlohmann::json json{{"datePosition", std::string(datepositions::rawValue(datePosition))},
                        {"separator", separator},
                        {"casing", std::string(casings::rawValue(casing))},
                        {"samples", samples},
                        {"confidence", confidence}};
    // Left out rather than written as null: fromJson would fail to read null as a string and
    // reject the whole style.
    if (dateFormat) json["dateFormat"] = *dateFormat;
    return json;
}

std::optional<FolderStyle> FolderStyle::fromJson(const nlohmann::json& json) {
    try {
        if (!json.is_object()) return std::nullopt;
        FolderStyle style;
        // A missing key in at() and a wrong type in get() both throw, and the catch below turns
        // either into nothing.
        if (json.contains("dateFormat")) style.dateFormat = json.at("dateFormat").get<std::string>();
        const auto position = datepositions::fromRaw(json.at("datePosition").get<std::string>());
        const auto casing = casings::fromRaw(json.at("casing").get<std::string>());
        if (!position || !casing || !json.at("confidence").is_number()) return std::nullopt;
        style.datePosition = *position;
        style.casing = *casing;
        style.separator = json.at("separator").get<std::string>();
        style.samples = json.at("samples").get<std::vector<std::string>>();
        style.confidence = json.at("confidence").get<double>();
        return style;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace fildor
