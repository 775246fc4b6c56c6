#include "ai/OllamaAnalyzer.h"

#include <nlohmann/json.hpp>

#include "ai/AnalysisJSON.h"
#include "ai/HttpClient.h"
#include "ai/JsonReply.h"
#include "ai/Prompt.h"
#include "ai/WithTimeout.h"
#include "core/AppError.h"

namespace fildor {
namespace {

using nlohmann::json;

}  // namespace

OllamaAnalyzer::OllamaAnalyzer(OllamaConnection connection) : connection_(std::move(connection)) {}

bool OllamaAnalyzer::isRunning(std::stop_token stop) const {
    HttpRequest request;
    request.url = connection_.baseURL + "/api/tags";
    // The limit holds for the whole probe: a server that trickles its headers byte by byte is
    // never idle long enough for an inactivity limit to end it.
    request.timeout = connection_.probeTimeout;
    request.connectTimeout = connection_.probeTimeout;
    request.totalTimeout = connection_.probeTimeout;
    // The body is never read; a tag list is small, but nothing forces a server to keep it so.
    request.onBody = [](long, std::string_view) {};
    try {
        return HttpClient().send(request, stop).status == 200;
    } catch (...) {
        return false;
    }
}

DocFields OllamaAnalyzer::analyze(std::string_view text, const std::vector<std::string>& examples,
                                  std::stop_token stop) const {
    const std::string prompt = Prompt::build(text, examples);
    const json body = {
        {"model", connection_.model},
        {"stream", false},
        {"think", false},
        {"format", Prompt::schema()},
        {"messages", json::array({{{"role", "user"}, {"content", prompt}}})},
    };
    HttpRequest request;
    request.method = "POST";
    request.url = connection_.baseURL + "/api/chat";
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    request.timeout = connection_.requestTimeout;
    return withTimeout(
        connection_.limitSeconds,
        [&](std::stop_token token) {
            // The status is not examined: an error reply of the server has no "message"."content".
            const json reply = jsonreply::parse(HttpClient().send(request, token).body);
            if (!reply.is_object()) throw AppError::cannotParseResponse();
            const auto message = reply.find("message");
            if (message == reply.end() || !message->is_object()) throw AppError::cannotParseResponse();
            const auto content = message->find("content");
            if (content == message->end() || !content->is_string()) throw AppError::cannotParseResponse();
            return AnalysisJSON::decode(content->get<std::string>()).fields();
        },
        stop, *connection_.clock);
}

}  // namespace fildor
