/*
 * Talks to the OpenAI HTTP API to extract document fields, answer questions from given sources,
 * check a key and list models. Analysis and answering share one path: the key is checked, a chat
 * body is built, postChat() sends it under withTimeout(), and the text of the first choice is
 * taken from the reply. They differ in how failure surfaces: an analysis carries the server's own
 * message with the key masked, an answer reports one uniform error, and the model list simply
 * comes back empty.
 */
#include "ai/OpenAIAnalyzer.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "ai/AnalysisJSON.h"
#include "core/DocSearch.h"
#include "ai/HttpClient.h"
#include "ai/JsonReply.h"
#include "ai/Prompt.h"
#include "ai/WithTimeout.h"
#include "core/AppError.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

using nlohmann::json;

constexpr std::string_view kProbeText = "Rechnung Nr. 1 der Muster GmbH vom 01.02.2025";
// Upper bounds on the generated tokens, sent with each chat request. An analysis cut off at its
// bound would be incomplete JSON, so this has to leave room for all fields of the schema.
constexpr int kAnalysisTokens = 1024;
constexpr int kAnswerTokens = 400;

// Removes the line break or spaces that often come along when a key is pasted. Breaks inside the
// key stay and are left for requireUsableKey() to refuse.
std::string trimmedKey(std::string_view key) {
    return text::toUtf8(text::trimSpacesAndLineBreaks(text::fromUtf8(key)));
}

// curl sends a header value as it stands: a line break inside the key would start a header line
// of its own. Such a key is refused before anything is sent.
void requireUsableKey(const std::string& key) {
    const icu::UnicodeString unicode = text::fromUtf8(key);
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        // This category covers U+0000 to U+001F and U+007F to U+009F, so a tab or a null character
        // is refused as well as a line break.
        if (u_charType(c) == U_CONTROL_CHAR) {
            throw AppError(OpenAIAnalyzer::kDomain, OpenAIAnalyzer::kInvalidKey,
                           "Der API-Schlüssel enthält ungültige Zeichen (etwa einen Zeilenumbruch). "
                           "Bitte den Schlüssel erneut einfügen.");
        }
        // Advances by one or two UTF-16 units, so a character outside the basic plane is not read
        // a second time from its middle.
        i += U16_LENGTH(c);
    }
}

// A server may quote the key in its error message; it is never shown.
std::string withoutKey(std::string message, const std::string& key) {
    // An empty key would match at every position and the loop below would never end.
    if (key.empty()) return message;
    // The search resumes behind the three asterisks just written. Otherwise a key such as "*"
    // would be found in its own replacement again and again.
    for (auto at = message.find(key); at != std::string::npos; at = message.find(key, at + 3)) {
        message.replace(at, key.size(), "***");
    }
    return message;
}

std::string compact(const json& body) {
    // Invalid UTF-8 in a file name or question becomes U+FFFD instead of failing the request.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// top level → "choices" (non-empty array) → first → "message" → "content" (text).
std::optional<std::string> firstChoiceContent(const json& reply) {
    // Each level is checked for its type before the next is opened, so an unexpected reply gives
    // nullopt instead of a JSON exception. A "content" of null, as in a refusal, ends the same
    // way.
    if (!reply.is_object()) return std::nullopt;
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const json& first = choices->front();
    if (!first.is_object()) return std::nullopt;
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

std::string statusDescription(const HttpResponse& response, const std::string& key) {
    // An error body need not be JSON; a gateway may send an HTML page. Parsing without exceptions
    // lets that case fall through to a text such as "HTTP 502".
    const json body = json::parse(response.body, nullptr, false);
    if (body.is_object()) {
        const auto error = body.find("error");
        if (error != body.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                return withoutKey(message->get<std::string>(), key);
            }
        }
    }
    return "HTTP " + std::to_string(response.status);
}

}  // namespace

OpenAIAnalyzer::OpenAIAnalyzer(std::string_view apiKey, std::string model, OpenAIConnection connection)
    : apiKey_(trimmedKey(apiKey)), model_(std::move(model)), connection_(std::move(connection)) {}

namespace {

// Returns the response whatever its status, so each caller must check for 200 itself. The key goes
// into the header unchanged and must have passed requireUsableKey() before.
HttpResponse postChat(const OpenAIConnection& connection, const std::string& key, const json& body,
                      std::stop_token stop) {
    HttpRequest request;
    request.method = "POST";
    request.url = connection.baseURL + "/v1/chat/completions";
    request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
    request.body = compact(body);
    request.timeout = connection.requestTimeout;
    return HttpClient().send(request, stop);
}

}  // namespace

DocFields OpenAIAnalyzer::analyze(std::string_view text, const std::vector<std::string>& examples,
                                  std::stop_token stop) const {
    // Checked before the prompt is built and the time limit starts, so an unusable key fails at
    // once and without network traffic.
    requireUsableKey(apiKey_);
    const std::string prompt = Prompt::build(text, examples);
    // Strict mode makes the model follow the schema exactly, but the API accepts it only when
    // every property is required and extra ones are forbidden; strictSchema() provides that form.
    const json body = {
        {"model", model_},
        {"max_completion_tokens", kAnalysisTokens},
        {"messages", json::array({{{"role", "user"}, {"content", prompt}}})},
        {"response_format",
         {{"type", "json_schema"},
          {"json_schema", {{"name", "dokument_analyse"}, {"strict", true}, {"schema", strictSchema()}}}}},
    };
    return withTimeout(
        connection_.limitSeconds,
        [&](std::stop_token token) {
            // The request gets the token that withTimeout() passes in, not `stop` itself, so that
            // it is tied to the time limit too.
            const HttpResponse response = postChat(connection_, apiKey_, body, token);
            if (response.status != 200) {
                // The HTTP status becomes the error code, for example 401 for a rejected key, so
                // callers can tell the cases apart without reading the text.
                throw AppError(kDomain, static_cast<int>(response.status), statusDescription(response, apiKey_));
            }
            // The reply is decoded twice: first the API's envelope, then the text inside it, which
            // is itself a JSON document with the fields.
            const std::optional<std::string> content = firstChoiceContent(jsonreply::parse(response.body));
            if (!content) throw AppError::cannotParseResponse();
            return AnalysisJSON::decode(*content).fields();
        },
        stop, *connection_.clock);
}

std::string OpenAIAnalyzer::answer(std::string_view question, std::string_view context,
                                   std::stop_token stop) const {
    requireUsableKey(apiKey_);
    // The sources come before the question in one user message, while the rules for answering
    // travel separately as the system message. No response format is set, since the answer is free
    // text.
    std::string user = "Quellen:\n";
    user += context;
    user += "\n\nFrage: ";
    user += question;
    const json body = {
        {"model", model_},
        {"max_completion_tokens", kAnswerTokens},
        {"messages", json::array({{{"role", "system"}, {"content", std::string(DocSearch::answerInstructions)}},
                                  {{"role", "user"}, {"content", user}}})},
    };
    return withTimeout(
        connection_.limitSeconds,
        [&](std::stop_token token) {
            const HttpResponse response = postChat(connection_, apiKey_, body, token);
            // The body of a failed answer is not read: no server message reaches the panel.
            if (response.status != 200) throw urlerror::badServerResponse();
            // An envelope that is not JSON fails inside jsonreply::parse(), while one without
            // usable text gets the same error as a bad status.
            const std::optional<std::string> content = firstChoiceContent(jsonreply::parse(response.body));
            if (!content) throw urlerror::badServerResponse();
            return text::toUtf8(text::trimSpacesAndLineBreaks(text::fromUtf8(*content)));
        },
        stop, *connection_.clock);
}

std::optional<std::string> OpenAIAnalyzer::test(std::string_view apiKey, std::string_view model,
                                                const OpenAIConnection& connection, std::stop_token stop) {
    try {
        // Runs a real analysis on a one-line sample, so the check covers the model name and its
        // support for the strict schema as well as the key. nullopt means success; otherwise the
        // text says what failed.
        OpenAIAnalyzer(apiKey, std::string(model), connection).analyze(kProbeText, {}, stop);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("Die Prüfung ist fehlgeschlagen.");
    }
}

std::vector<std::string> OpenAIAnalyzer::models(std::string_view apiKey, const OpenAIConnection& connection,
                                                std::stop_token stop) {
    // This static method has no analyzer instance, so it trims the key itself as the constructor
    // does.
    const std::string key = trimmedKey(apiKey);
    HttpResponse response;
    try {
        requireUsableKey(key);
        HttpRequest request;
        request.url = connection.baseURL + "/v1/models";
        request.headers = {{"Authorization", "Bearer " + key}};
        request.timeout = connection.modelsTimeout;
        response = HttpClient().send(request, stop);
    } catch (const AppError&) {
        // A refused key and a failed request that raises AppError both give an empty list, which
        // the caller cannot tell from a server without matching models.
        return {};
    }
    // The status is not examined: a rejected key comes back as an error object without "data".
    const json reply = json::parse(response.body, nullptr, false);
    if (!reply.is_object()) return {};
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array()) return {};
    // One element that is not an object discards the whole list, whereas an object without a text
    // "id" is merely skipped below.
    if (!std::all_of(data->begin(), data->end(), [](const json& element) { return element.is_object(); })) return {};
    std::vector<std::string> ids;
    for (const json& element : *data) {
        const auto id = element.find("id");
        if (id == element.end() || !id->is_string()) continue;
        std::string value = id->get<std::string>();
        // Only ids containing "luna" are offered; sorting afterwards makes the order independent
        // of the server's.
        if (value.find("luna") != std::string::npos) ids.push_back(std::move(value));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Builds "required" from the properties themselves, so a field added to Prompt::schema() is
// covered without a change here. Only the top level is altered; at() throws if the schema has no
// "properties".
json OpenAIAnalyzer::strictSchema() {
    json schema = Prompt::schema();
    std::vector<std::string> names;
    for (const auto& [name, definition] : schema.at("properties").items()) names.push_back(name);
    std::sort(names.begin(), names.end());
    schema["required"] = names;
    schema["additionalProperties"] = false;
    return schema;
}

}  // namespace fildor
