#pragma once
// The German analysis prompt and the JSON schema every model answer must follow.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fildor::Prompt {

// Longest part of a document's text that is ever sent, in characters.
inline constexpr std::size_t kMaxTextCharacters = 6000;

// The complete user message for one analysis: instruction, optional example names, the text.
std::string build(std::string_view text, const std::vector<std::string>& examples);

// The answer schema; built once, each caller gets its own copy.
nlohmann::json schema();

}  // namespace fildor::Prompt
