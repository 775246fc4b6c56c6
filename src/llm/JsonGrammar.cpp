#include "llm/JsonGrammar.h"

#include <exception>
#include <sstream>

// llama-common's own JSON type keeps its JSON library behind a pointer, so the two JSON libraries
// never meet in one translation unit: the schema crosses as text.
#include "json-schema-to-grammar.h"

#include "core/AppError.h"

namespace fildor {

std::string jsonGrammar(const nlohmann::json& schema) {
    std::string grammar;
    try {
        grammar = json_schema_to_grammar(common_json::parse(schema.dump()));
    } catch (const std::exception&) {
        throw AppError("llm", 2, "Das Antwortschema konnte nicht in eine Grammatik übersetzt werden.");
    }
    std::istringstream lines(grammar);
    std::string line;
    std::string result;
    bool replaced = false;
    while (std::getline(lines, line)) {
        if (line.rfind("space ::= ", 0) == 0) {
            line = "space ::= | \" \"";
            replaced = true;
        }
        result += line;
        result += '\n';
    }
    if (!replaced) throw AppError("llm", 2, "Das Antwortschema konnte nicht in eine Grammatik übersetzt werden.");
    return result;
}

}  // namespace fildor
