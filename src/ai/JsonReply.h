#pragma once
// Reading a server's reply body as JSON, with the error the back ends report when it is not JSON.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/AppError.h"

namespace fildor::jsonreply {

inline constexpr const char* kDomain = "json";
inline constexpr int kNotJson = 3840;

// The parser's failure as the back ends throw it. The description never quotes the body.
AppError notJson();

// Parses the whole body; throws notJson() when it is not JSON.
nlohmann::json parse(std::string_view body);

}  // namespace fildor::jsonreply
