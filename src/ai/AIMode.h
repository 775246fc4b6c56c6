#pragma once
// How documents are analysed and questions answered: on this machine or through the API.

#include <array>
#include <optional>
#include <string_view>

namespace fildor {

enum class AIMode { local, api };

namespace aimodes {
inline constexpr std::array<AIMode, 2> allCases{AIMode::local, AIMode::api};

constexpr std::string_view rawValue(AIMode mode) { return mode == AIMode::api ? "API" : "Lokal"; }

constexpr std::optional<AIMode> fromRaw(std::string_view raw) {
    for (AIMode mode : allCases) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}
}  // namespace aimodes

}  // namespace fildor
