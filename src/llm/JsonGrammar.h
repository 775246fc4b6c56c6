#pragma once
// Turns a JSON schema into a GBNF grammar for llama.cpp's grammar sampler, so that a sampled reply
// is always a JSON value of that schema.

#include <string>

#include <nlohmann/json.hpp>

namespace fildor {

// Between tokens the grammar allows at most one space, never free runs of line breaks and
// indentation: with bounded texts and lists the whole value then has a bounded length.
// Throws AppError when the schema cannot be turned into a grammar.
std::string jsonGrammar(const nlohmann::json& schema);

}  // namespace fildor
