/*
 * Builds the user message for an analysis and the JSON schema for its answer. The instruction
 * names the same eight fields as the schema, so a renamed field must change in both.
 */
#include "ai/Prompt.h"

#include "core/UnicodeText.h"

namespace fildor::Prompt {
namespace {

constexpr std::string_view kInstruction =
    "Analysiere dieses gescannte Dokument (OCR-Text, deutsch). Gib strukturierte Felder zurück: "
    "datum (Dokumentdatum, yyyy-MM-dd), absender_firma, dokumenttyp (z. B. Rechnung, Brief, Vertrag), "
    "betreff (kurz, max. 6 Wörter), betrag (falls vorhanden, z. B. 119,00 EUR), kundennr, "
    "schlagworte (3\u20138), namensvorschlaege (genau 3 mögliche Dateinamen ohne Endung).";

constexpr std::string_view kExampleHeader =
    "\nBeispiele für Dateinamen im Zielordner (Stil übernehmen, ohne Endung):\n";

const nlohmann::json& sharedSchema() {
    static const nlohmann::json schema = [] {
        // Double braces matter: nlohmann turns a list of pairs that each start with a string into
        // an object.
        const nlohmann::json text = {{"type", "string"}};
        const nlohmann::json list = {{"type", "array"}, {"items", {{"type", "string"}}}};
        // datum, betrag and kundennr are not in "required", so an answer without them still fits.
        return nlohmann::json{
            {"type", "object"},
            {"properties",
             {
                 {"datum", {{"type", "string"}, {"description", "yyyy-MM-dd"}}},
                 {"absender_firma", text},
                 {"dokumenttyp", text},
                 {"betreff", text},
                 {"betrag", text},
                 {"kundennr", text},
                 {"schlagworte", list},
                 {"namensvorschlaege", list},
             }},
            {"required", {"absender_firma", "dokumenttyp", "betreff", "schlagworte", "namensvorschlaege"}},
        };
    }();
    return schema;
}

}  // namespace

std::string build(std::string_view text, const std::vector<std::string>& examples) {
    std::string prompt(kInstruction);
    // Without examples the header goes too; names "A" and "B" give "- A", "- B" on separate lines.
    if (!examples.empty()) {
        prompt += kExampleHeader;
        for (std::size_t i = 0; i < examples.size(); ++i) {
            if (i > 0) prompt += '\n';
            prompt += "- ";
            prompt += examples[i];
        }
        prompt += '\n';
    }
    prompt += "\nText:\n";
    // The limit counts characters, not bytes: 6000 umlauts pass whole at 12000 bytes. Instruction
    // and examples are not counted.
    prompt += text::toUtf8(text::firstGraphemes(text::fromUtf8(text), kMaxTextCharacters));
    return prompt;
}

nlohmann::json schema() { return sharedSchema(); }

}  // namespace fildor::Prompt
