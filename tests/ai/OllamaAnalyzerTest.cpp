/*
 * Runs the Ollama analyzer against local HTTP servers that give scripted replies, delays and
 * broken transfers. The tests script an endpoint, call the analyzer with a connection pointing at
 * that server, and then look at the returned fields, the error, or the request the server
 * recorded. Failures are compared as short texts from outcomeOf, such as "url:-1001" or "decode",
 * so one table can cover errors of several types. Time limits are tested with short real time-outs
 * or with a clock that the test moves itself.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Outcome.h"
#include "ai/OllamaAnalyzer.h"
#include "ai/Prompt.h"
#include "support/FakeClock.h"
#include "support/RawServer.h"
#include "support/http/ScriptedServer.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::outcomeOf;
using testing::ScriptedResponse;
using testing::ScriptedServer;

// Wraps the content as the chat endpoint does. A string passed in stays a JSON string, even if it
// holds the text of an object, so the analyzer has to parse twice: the reply, then the content
// inside it.
std::string chatReply(const json& content) {
    return json{{"model", "qwen3:4b"},
                {"message", {{"role", "assistant"}, {"content", content}}},
                {"done", true}}
        .dump();
}

// Replaces just the address; the model and the time limits keep their defaults unless a test
// changes them.
OllamaConnection local(const ScriptedServer& server) {
    OllamaConnection connection;
    connection.baseURL = server.baseURL();
    return connection;
}

TEST(OllamaAnalyzer, DefaultsToTheLoopbackPortAndModel) {
    EXPECT_EQ(OllamaConnection{}.baseURL, "http://127.0.0.1:11434");
    EXPECT_EQ(OllamaAnalyzer::model, "qwen3:4b");
    EXPECT_EQ(OllamaConnection{}.model, OllamaAnalyzer::model);
}

TEST(OllamaAnalyzer, RunningOnlyWhenTheTagListAnswers200) {
    ScriptedServer server;
    const OllamaAnalyzer analyzer(local(server));
    server.script("GET", "/api/tags", ScriptedResponse(200, R"({"models":[]})"));
    EXPECT_TRUE(analyzer.isRunning());
    // A server that answers with another status does not count as running, even though the
    // connection itself worked.
    server.script("GET", "/api/tags", ScriptedResponse(404, "404 page not found"));
    EXPECT_FALSE(analyzer.isRunning());
    server.script("GET", "/api/tags", ScriptedResponse(500, ""));
    EXPECT_FALSE(analyzer.isRunning());
    EXPECT_EQ(server.requests().at(0).method, "GET");
    EXPECT_EQ(server.requests().at(0).path, "/api/tags");

    // Not answering at all: false once the probe's time-out passes.
    server.script("GET", "/api/tags", ScriptedResponse(200, "{}").withDelay(60s));
    OllamaConnection slow = local(server);
    // Far below the 60 s delay, so the result can come from nothing but the probe's own limit.
    slow.probeTimeout = 200ms;
    EXPECT_FALSE(OllamaAnalyzer(slow).isRunning());

    OllamaConnection closed;
    closed.baseURL = "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort());
    EXPECT_FALSE(OllamaAnalyzer(closed).isRunning());
}

TEST(OllamaAnalyzer, TheProbeLimitHoldsForTheWholeProbeAgainstTricklingServers) {
    // Each server keeps sending for 20 s, never idle long enough for an inactivity limit to end it:
    // one sends a short header line every 100 ms and never ends its headers, one sends status 200
    // and then its body, a byte every 50 ms.
    struct Case {
        const char* name;
        testing::RawScript script;
    };
    const std::vector<Case> cases{
        {"headers never end", testing::RawScript::trickling("HTTP/1.1 200 OK\r\n", "X:1\r\n", 20ms, 1000)},
        {"body trickles",
         testing::RawScript::trickling("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "{", 50ms, 400)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        testing::RawServer server(row.script);
        OllamaConnection connection;
        connection.baseURL = server.baseURL();
        connection.probeTimeout = 300ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(OllamaAnalyzer(connection).isRunning());
        // The limit is 300 ms. The wide margin allows for a slow test machine and still lies well
        // below the time the server keeps sending.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the server's 20 s
    }
}

TEST(OllamaAnalyzer, AnalysisSendsTheChatRequestAndReturnsTheFields) {
    ScriptedServer server;
    server.script("POST", "/api/chat",
                  ScriptedResponse(200, chatReply(R"({"absender_firma":"Muster GmbH","dokumenttyp":"Brief",)"
                                                  R"("betreff":"Kündigung","datum":"2025-03-14T10:00:00",)"
                                                  R"("schlagworte":["Vertrag"],"namensvorschlaege":["A","B"]})")));
    const std::vector<std::string> examples{"Brief Muster"};

    const DocFields fields = OllamaAnalyzer(local(server)).analyze("Sehr geehrte Damen und Herren", examples);

    EXPECT_EQ(fields.firma, "Muster GmbH");
    EXPECT_EQ(fields.betreff, "Kündigung");
    // The time of day in the reply is dropped and the date means midnight in Berlin. In March,
    // before summer time starts, that is one hour ahead of UTC, hence 23:00 on the 13th.
    EXPECT_EQ(fields.datum, Date(std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) - 1h));
    EXPECT_EQ(fields.namensvorschlaege, (std::vector<std::string>{"A", "B"}));
    // A field missing from the reply becomes an empty text and is not an error.
    EXPECT_EQ(fields.betrag, "");

    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("authorization"), std::nullopt);
    const json body = request.json();
    // Pins the body to the five fields checked below, so an additional one fails the test.
    EXPECT_EQ(body.size(), 5u);
    EXPECT_EQ(body["model"], "qwen3:4b");
    EXPECT_TRUE(body["stream"].is_boolean());
    EXPECT_EQ(body["stream"], false);
    EXPECT_TRUE(body["think"].is_boolean());
    EXPECT_EQ(body["think"], false);
    EXPECT_EQ(body["format"], Prompt::schema());
    EXPECT_EQ(body["messages"], json::array({{{"role", "user"},
                                              {"content", Prompt::build("Sehr geehrte Damen und Herren", examples)}}}));
}

// The body decides the error, not the status: a 404 with a JSON object and a 200 without a message
// both give -1017, while an empty 500 gives json:3840 because it cannot be parsed. "decode" means
// the envelope was fine but the content was not a usable set of fields.
TEST(OllamaAnalyzer, EveryUnusableReplyGivesItsError) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"missing model, 404", 404, R"({"error":"model 'qwen3:4b' not found"})", "url:-1017"},
        {"error object with 200", 200, R"({"error":"kaputt"})", "url:-1017"},
        {"not JSON", 200, "Internal Server Error", "json:3840"},
        {"not JSON, 500", 500, "", "json:3840"},
        {"message not an object", 200, R"({"message":"Hallo"})", "url:-1017"},
        {"content a number", 200, R"({"message":{"content":5}})", "url:-1017"},
        {"content not JSON", 200, chatReply("Ich kann das nicht."), "decode"},
        {"schlagworte as a text", 200, chatReply(R"({"absender_firma":"A","schlagworte":"Strom"})"), "decode"},
        {"several megabytes of the wrong shape", 200, json{{"pad", std::string(3 << 20, 'x')}}.dump(), "url:-1017"},
    };
    ScriptedServer server;
    const OllamaAnalyzer analyzer(local(server));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        server.script("POST", "/api/chat", ScriptedResponse(row.status, row.body));
        EXPECT_EQ(outcomeOf([&] { analyzer.analyze("Text", {}); }), row.outcome);
    }
}

TEST(OllamaAnalyzer, TransferFailuresAndLimits) {
    OllamaConnection closed;
    closed.baseURL = "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort());
    EXPECT_EQ(outcomeOf([&] { OllamaAnalyzer(closed).analyze("Text", {}); }), "url:-1004");

    ScriptedServer server;
    // Sends ten bytes of the body and then pauses, so the call fails although the server had begun
    // to answer.
    server.script("POST", "/api/chat", ScriptedResponse(200, chatReply("{}")).withStall(10, 60s));
    OllamaConnection stalling = local(server);
    stalling.requestTimeout = 200ms;
    EXPECT_EQ(outcomeOf([&] { OllamaAnalyzer(stalling).analyze("Text", {}); }), "url:-1001");

    // The 20-second limit, on a clock the test moves.
    server.script("POST", "/api/chat", ScriptedResponse(200, chatReply("{}")).withDelay(60s));
    testing::FakeClock clock;
    OllamaConnection limited = local(server);
    limited.clock = &clock;
    std::string outcome;
    std::jthread caller([&] { outcome = outcomeOf([&] { OllamaAnalyzer(limited).analyze("Text", {}); }); });
    // The server counts over its whole life: the stalled request above was the first, this one is
    // the second.
    server.waitForRequests(2);
    // The limit must be asleep on the fake clock before time moves. Advancing earlier would be
    // lost on a sleep that had not started, and the call would not end.
    clock.waitForSleepers(1);
    clock.advance(20s);
    // The outcome is written by the other thread without a lock, so it may be read after the join
    // and not before.
    caller.join();
    EXPECT_EQ(outcome, "url:-1001");
}

}  // namespace
}  // namespace fildor
