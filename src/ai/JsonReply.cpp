/*
 * Parses with the library's exceptions switched off, so malformed text comes back as a discarded
 * value and becomes the shared AppError.
 */
#include "ai/JsonReply.h"

namespace fildor::jsonreply {

AppError notJson() { return {kDomain, kNotJson, "Die Antwort des Servers ist kein gültiges JSON."}; }

nlohmann::json parse(std::string_view body) {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw notJson();
    return value;
}

}  // namespace fildor::jsonreply
