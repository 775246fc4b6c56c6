/*
 * Runs the OpenAI analyzer against local HTTP servers that give scripted replies, so no real key
 * or network is needed. The tests cover its four uses: analysing a document, answering a question,
 * checking a key and listing models. Analysis and answers throw, the key check returns the error
 * text or nothing on success, and the model list turns failures into an empty list. Tables of
 * replies compare errors as short texts from outcomeOf, and the recorded requests show what was
 * really sent. For the overall time limit the test moves a fake clock in step with a second
 * thread.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Outcome.h"
#include "core/DocSearch.h"
#include "ai/OpenAIAnalyzer.h"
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

constexpr const char* kChat = "/v1/chat/completions";

// The content is passed as JSON, so a string is escaped into the reply as one text. That matches
// the endpoint, where the analysed fields arrive as JSON text inside the message.
std::string chatReply(const json& content) {
    return json{{"id", "chatcmpl-1"},
                {"choices", json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}})}}
        .dump();
}

// Holds all eight fields of the contract and four name suggestions, one more than the analysis
// keeps.
const json kAnswerObject = {
    {"datum", "2025-03-14"},       {"absender_firma", "Stadtwerke Beispiel"}, {"dokumenttyp", "Rechnung"},
    {"betreff", "Jahresabrechnung"}, {"betrag", "119,00 EUR"},              {"kundennr", "K-123456"},
    {"schlagworte", {"Strom", "Abrechnung"}}, {"namensvorschlaege", {"Eins", "Zwei", "Drei", "Vier"}},
};

// Sets the address alone, so a test that needs other limits or another clock changes them on the
// returned copy.
OpenAIConnection local(const ScriptedServer& server) {
    OpenAIConnection connection;
    connection.baseURL = server.baseURL();
    return connection;
}

// The strict schema may differ from the prompt's schema in two places: required lists all eight
// fields, and additionalProperties is false. Both are removed before the comparison, along with
// the original's own required list, so any other difference shows up.
TEST(OpenAIAnalyzer, StrictSchemaRequiresAllEightSortedAndForbidsOthers) {
    const json strict = OpenAIAnalyzer::strictSchema();
    EXPECT_EQ(strict["required"], json({"absender_firma", "betrag", "betreff", "datum", "dokumenttyp", "kundennr",
                                        "namensvorschlaege", "schlagworte"}));
    EXPECT_EQ(strict["additionalProperties"], false);
    json rest = strict;
    rest.erase("required");
    rest.erase("additionalProperties");
    json original = Prompt::schema();
    original.erase("required");
    EXPECT_EQ(rest, original);
    EXPECT_EQ(OpenAIAnalyzer::defaultModel, "gpt-6-luna");
}

TEST(OpenAIAnalyzer, AnalysisSendsTheStrictRequestAndReturnsTheFields) {
    ScriptedServer server;
    server.script("POST", kChat, ScriptedResponse(200, chatReply(kAnswerObject.dump())));
    // The white space around the key is deliberate: the header checked below must carry the
    // trimmed key, as a line break has no place in a header value.
    const OpenAIAnalyzer analyzer("  sk-test-123 \n", "gpt-6-luna", local(server));
    const std::vector<std::string> examples{"2024-01 Strom", "2023-12 Gas"};

    const DocFields fields = analyzer.analyze("Rechnung der Stadtwerke", examples);

    EXPECT_EQ(fields.firma, "Stadtwerke Beispiel");
    EXPECT_EQ(fields.typ, "Rechnung");
    EXPECT_EQ(fields.betrag, "119,00 EUR");
    EXPECT_EQ(fields.kundennr, "K-123456");
    EXPECT_EQ(fields.datum, Date(std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) - 1h));  // Berlin midnight
    EXPECT_EQ(fields.namensvorschlaege, (std::vector<std::string>{"Eins", "Zwei", "Drei"}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test-123");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    const json body = requests[0].json();
    // Exactly the model, the token limit, the messages and the response format; another field
    // would fail here.
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["model"], "gpt-6-luna");
    EXPECT_EQ(body["max_completion_tokens"], 1024);
    // Needed beside the comparison above, because 1024 and 1024.0 compare equal in this JSON
    // library.
    EXPECT_TRUE(body["max_completion_tokens"].is_number_integer());
    EXPECT_EQ(body["messages"], json::array({{{"role", "user"},
                                              {"content", Prompt::build("Rechnung der Stadtwerke", examples)}}}));
    EXPECT_EQ(body["response_format"],
              json({{"type", "json_schema"},
                    {"json_schema",
                     {{"name", "dokument_analyse"}, {"strict", true}, {"schema", OpenAIAnalyzer::strictSchema()}}}}));
}

// One reply with the outcome expected from both calls. An outcome is "ok", "decode", or the
// error's domain and code, as in "OpenAI:401".
struct ReplyCase {
    const char* name;
    int status;
    std::string body;
    std::string analysis;  // outcome of analyze()
    std::string answer;    // outcome of answer()
};

// The same reply can give two errors. With status 200 and JSON of the wrong shape, analysis
// reports -1017 and an answer -1011. With another status, analysis reports that status and an
// answer again -1011, even if the body is no JSON, so the status is examined before the body is
// parsed. Where the content is a text but not the expected fields, analysis fails to decode it
// while an answer takes it as it is.
TEST(OpenAIAnalyzer, EveryUnusableReplyGivesItsError) {
    // 3 MiB are read in full and judged by their content; the last row sends 17 MiB and is stopped
    // by the size limit, before the question of valid JSON comes up.
    const std::string severalMegabytes(3 * 1024 * 1024, 'x');
    const std::vector<ReplyCase> cases{
        {"not JSON", 200, "Guten Tag", "json:3840", "json:3840"},
        {"empty body", 200, "", "json:3840", "json:3840"},
        {"top level is an array", 200, "[1,2]", "url:-1017", "url:-1011"},
        {"choices empty", 200, R"({"choices":[]})", "url:-1017", "url:-1011"},
        {"choices missing", 200, R"({"id":"x"})", "url:-1017", "url:-1011"},
        {"message not an object", 200, R"({"choices":[{"message":"Hallo"}]})", "url:-1017", "url:-1011"},
        {"content is a number", 200, R"({"choices":[{"message":{"content":42}}]})", "url:-1017", "url:-1011"},
        {"content is null (refusal)", 200, R"({"choices":[{"message":{"content":null,"refusal":"Nein"}}]})",
         "url:-1017", "url:-1011"},
        {"content not a JSON object", 200, chatReply("Das ist eine Rechnung."), "decode", "ok"},
        {"betrag as a number", 200, chatReply(R"({"absender_firma":"A","betrag":119})"), "decode", "ok"},
        {"401 with error message", 401, R"({"error":{"message":"Incorrect API key provided."}})", "OpenAI:401",
         "url:-1011"},
        {"404 without body", 404, "", "OpenAI:404", "url:-1011"},
        {"429 with error message", 429, R"({"error":{"message":"Rate limit reached"}})", "OpenAI:429", "url:-1011"},
        {"500 not JSON", 500, "<html>Internal Server Error</html>", "OpenAI:500", "url:-1011"},
        {"several megabytes, not JSON", 200, severalMegabytes, "json:3840", "json:3840"},
        {"several megabytes of the wrong shape", 200, json{{"pad", severalMegabytes}}.dump(), "url:-1017",
         "url:-1011"},
        {"beyond the response cap", 200, std::string(17 << 20, ' '), "url:-1103", "url:-1103"},
    };
    ScriptedServer server;
    const OpenAIAnalyzer analyzer("sk-test", "gpt-6-luna", local(server));
    for (const ReplyCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Scripted once for both calls: the same reply is served to the analysis and then to the
        // answer.
        server.script("POST", kChat, ScriptedResponse(row.status, row.body));
        EXPECT_EQ(outcomeOf([&] { analyzer.analyze("Text", {}); }), row.analysis);
        EXPECT_EQ(outcomeOf([&] { analyzer.answer("Frage?", "[1] Quelle"); }), row.answer);
    }
}

// The server's message is used where error.message exists. If error is a plain text, has no
// message, or the body is empty or not JSON, the description falls back to the status, as in "HTTP
// 503".
TEST(OpenAIAnalyzer, StatusErrorsCarryTheServerMessageOrTheStatus) {
    const std::vector<std::tuple<int, std::string, std::string>> cases{
        {401, R"({"error":{"message":"Incorrect API key provided."}})", "Incorrect API key provided."},
        {500, "kaputt", "HTTP 500"},
        {500, R"({"error":{"code":"server_error"}})", "HTTP 500"},
        {503, R"({"error":"overloaded"})", "HTTP 503"},
        {404, "", "HTTP 404"},
    };
    ScriptedServer server;
    for (const auto& [status, body, description] : cases) {
        SCOPED_TRACE(body);
        server.script("POST", kChat, ScriptedResponse(status, body));
        const AppError error = testing::appErrorOf([&] {
            OpenAIAnalyzer("sk-test", "m", local(server)).analyze("Text", {});
        });
        EXPECT_EQ(error.domain(), "OpenAI");
        EXPECT_EQ(error.code(), status);
        EXPECT_EQ(error.description(), description);
        // The key check hands on the same text, so a user sees what an analysis would have
        // reported.
        EXPECT_EQ(OpenAIAnalyzer::test("sk-test", "m", local(server)), description);
    }
}

TEST(OpenAIAnalyzer, KeyNeverAppearsInAnErrorText) {
    ScriptedServer server;
    const std::string key = "sk-geheim-0123456789";
    // The server repeats the key twice in its message, which shows that every occurrence is
    // replaced and not just the first.
    server.script("POST", kChat,
                  ScriptedResponse(401, json{{"error", {{"message", "Key " + key + " is wrong; " + key}}}}.dump()));
    const AppError error = testing::appErrorOf([&] {
        OpenAIAnalyzer(key, "m", local(server)).analyze("Text", {});
    });
    EXPECT_EQ(error.code(), 401);
    EXPECT_EQ(error.description().find(key), std::string::npos);
    EXPECT_EQ(error.description(), "Key *** is wrong; ***");
    // The dereference relies on the check having failed: on success it would return an empty
    // optional.
    EXPECT_EQ(OpenAIAnalyzer::test(key, "m", local(server))->find(key), std::string::npos);
}

TEST(OpenAIAnalyzer, KeyWithControlCharactersIsRefusedBeforeAnyRequest) {
    ScriptedServer server;
    // Both endpoints would answer successfully, so a key that slipped through would show up as a
    // call that works.
    server.script("POST", kChat, ScriptedResponse(200, chatReply(kAnswerObject.dump())));
    server.script("GET", "/v1/models", ScriptedResponse(200, R"({"data":[{"id":"gpt-6-luna"}]})"));
    // Inside the key, a line break could end the header and start another one. The last entry is a
    // control character beyond ASCII that takes two bytes in UTF-8, so testing for bytes below
    // 0x20 would miss it.
    for (const char* key : {"sk-abc\ndef", "sk-abc\r\nX-Evil: 1", "sk-\tabc", "sk-abc\x7f", "sk-abc\u0085def"}) {
        SCOPED_TRACE(key);
        const OpenAIAnalyzer analyzer(key, "gpt-6-luna", local(server));
        const AppError error = testing::appErrorOf([&] { analyzer.analyze("Text", {}); });
        EXPECT_EQ(error.domain(), "OpenAI");
        EXPECT_EQ(error.code(), OpenAIAnalyzer::kInvalidKey);
        EXPECT_NE(error.description().find("API-Schlüssel"), std::string::npos);
        // The error says that the key is at fault without quoting a piece of it.
        EXPECT_EQ(error.description().find("abc"), std::string::npos);
        // The answer goes through the same check as the analysis, and so do the key check and the
        // model list below, each in its own form: a thrown error, a returned text, an empty list.
        EXPECT_EQ(outcomeOf([&] { analyzer.answer("Frage", "Kontext"); }), "OpenAI:-1");
        EXPECT_EQ(OpenAIAnalyzer::test(key, "gpt-6-luna", local(server)), error.description());
        EXPECT_TRUE(OpenAIAnalyzer::models(key, local(server)).empty());
    }
    // No request from any of the keys, so the refusal happens before a connection is used. This
    // has to stand ahead of the successful check below, which does send one.
    EXPECT_TRUE(server.requests().empty());
    // Line breaks and spaces around the key are only trimmed.
    EXPECT_EQ(OpenAIAnalyzer("\r\n sk-abc \t\n", "m").apiKey(), "sk-abc");
    EXPECT_EQ(OpenAIAnalyzer::test(" sk-abc\n", "gpt-6-luna", local(server)), std::nullopt);
}

TEST(OpenAIAnalyzer, AnswerSendsInstructionsAndSourcesAndTrimsTheReply) {
    ScriptedServer server;
    server.script("POST", kChat, ScriptedResponse(200, chatReply("\n  Die Rechnung kam am 14.03. [1].\nMehr nicht.  \n")));
    const OpenAIAnalyzer analyzer("sk-test", "gpt-6-luna", local(server));

    EXPECT_EQ(analyzer.answer("Wann kam die Rechnung?", "[1] Rechnung vom 14.03."),
              "Die Rechnung kam am 14.03. [1].\nMehr nicht.");

    const json body = server.requests().at(0).json();
    // Model, token limit and messages; unlike an analysis, an answer sends no response format
    // because free text is wanted.
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body["model"], "gpt-6-luna");
    EXPECT_EQ(body["max_completion_tokens"], 400);
    // The instructions go in a message of their own with the system role, and the sources stand
    // before the question in the user's message.
    EXPECT_EQ(body["messages"],
              json::array({{{"role", "system"}, {"content", std::string(DocSearch::answerInstructions)}},
                           {{"role", "user"},
                            {"content", "Quellen:\n[1] Rechnung vom 14.03.\n\nFrage: Wann kam die Rechnung?"}}}));
}

TEST(OpenAIAnalyzer, TransferFailuresPassThrough) {
    OpenAIConnection closed;
    closed.baseURL = "http://127.0.0.1:" + std::to_string(ScriptedServer::closedPort());
    const OpenAIAnalyzer unreachable("sk-test", "m", closed);
    EXPECT_EQ(outcomeOf([&] { unreachable.analyze("Text", {}); }), "url:-1004");
    EXPECT_EQ(outcomeOf([&] { unreachable.answer("F", "K"); }), "url:-1004");
    // Comparing with the text of a real analysis error keeps the key check in step with it,
    // without fixing the wording here.
    EXPECT_EQ(OpenAIAnalyzer::test("sk-test", "m", closed),
              testing::appErrorOf([&] { unreachable.analyze("Text", {}); }).description());
    EXPECT_TRUE(OpenAIAnalyzer::models("sk-test", closed).empty());

    // A reply that stops in the middle of the body ends at the request's own time-out.
    ScriptedServer server;
    // The headers and twenty bytes of the body arrive, then nothing for 30 s. The 200 ms limit has
    // to apply while the body is being read, not just until the first byte.
    server.script("POST", kChat, ScriptedResponse(200, chatReply(kAnswerObject.dump())).withStall(20, 30s));
    OpenAIConnection stalling = local(server);
    stalling.requestTimeout = 200ms;
    EXPECT_EQ(outcomeOf([&] { OpenAIAnalyzer("sk-test", "m", stalling).analyze("Text", {}); }), "url:-1001");
    EXPECT_EQ(outcomeOf([&] { OpenAIAnalyzer("sk-test", "m", stalling).answer("F", "K"); }), "url:-1001");

    // Something else listens at the address: its banner is a bad server response, not a bad address.
    testing::RawServer banner(testing::RawScript::banner("SSH-2.0-OpenSSH_9.2p1\r\n"));
    OpenAIConnection wrong;
    wrong.baseURL = banner.baseURL();
    const OpenAIAnalyzer confused("sk-test", "m", wrong);
    EXPECT_EQ(outcomeOf([&] { confused.analyze("Text", {}); }), "url:-1011");
    EXPECT_EQ(outcomeOf([&] { confused.answer("F", "K"); }), "url:-1011");
}

// Runs the limit once for an analysis and once for an answer. After 29 s of fake time the call
// must still be waiting, and one more second must end it, which places the limit at 30 s for both.
TEST(OpenAIAnalyzer, OverallLimitCancelsTheRequest) {
    ScriptedServer server;
    server.script("POST", kChat, ScriptedResponse(200, chatReply(kAnswerObject.dump())).withDelay(60s));
    testing::FakeClock clock;
    OpenAIConnection connection = local(server);
    // The connection holds a pointer to the clock, so the clock has to outlive the calls made
    // through it.
    connection.clock = &clock;
    const OpenAIAnalyzer analyzer("sk-test", "m", connection);

    for (int call = 0; call < 2; ++call) {
        std::string outcome;
        // Read by the test while the other thread may be writing it, hence atomic. The outcome
        // needs no such care because it is read after the join.
        std::atomic<bool> finished = false;
        std::jthread caller([&] {
            outcome = call == 0 ? outcomeOf([&] { analyzer.analyze("Text", {}); })
                                : outcomeOf([&] { analyzer.answer("F", "K"); });
            finished = true;
        });
        // The count goes on across the loop: the first round waits for one request, the second for
        // two.
        server.waitForRequests(call + 1);
        // Advancing before the limit is asleep on the clock would not count towards it, and the 30
        // s would never be reached.
        clock.waitForSleepers(1);
        clock.advance(29s);
        // A moment of real time, so that a call ended too early by the first advance has a chance
        // to set finished before it is checked.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(finished);
        clock.advance(1s);
        caller.join();
        EXPECT_EQ(outcome, "url:-1001");
    }
}

TEST(OpenAIAnalyzer, CallerCancellationEndsTheCall) {
    ScriptedServer server;
    server.script("POST", kChat, ScriptedResponse(200, chatReply(kAnswerObject.dump())).withDelay(60s));
    const OpenAIAnalyzer analyzer("sk-test", "m", local(server));
    std::stop_source stop;
    std::string outcome;
    std::jthread caller([&] { outcome = outcomeOf([&] { analyzer.analyze("Text", {}, stop.get_token()); }); });
    // Puts the request in flight before it is stopped; a stop before that would test a call that
    // had not reached the server.
    server.waitForRequests(1);
    stop.request_stop();
    caller.join();
    // Differs from the -1001 of a time-out, so a caller can tell its own cancellation from a slow
    // server.
    EXPECT_EQ(outcome, "url:-999");
}

// The check asks whether key and model work, not how good the analysis is: an empty sender and no
// keywords still count as success, shown by an empty optional.
TEST(OpenAIAnalyzer, KeyCheckSucceedsWhateverFieldsCameBack) {
    ScriptedServer server;
    server.script("POST", kChat, ScriptedResponse(200, chatReply(R"({"absender_firma":"","schlagworte":[]})")));
    EXPECT_EQ(OpenAIAnalyzer::test("sk-test", "gpt-6-luna", local(server)), std::nullopt);
    const json body = server.requests().at(0).json();
    EXPECT_EQ(body["messages"][0]["content"], Prompt::build("Rechnung Nr. 1 der Muster GmbH vom 01.02.2025", {}));
}

// Keeps ids that contain "luna" in lower case, so GPT-6-LUNA and gpt-5 drop out, and sorts what is
// left. An entry without a text as its id is skipped, but an entry that is no object at all
// empties the whole list. The status plays no part: a 500 with a usable list is accepted, and the
// 401 gives nothing because its body has no data.
TEST(OpenAIAnalyzer, ModelListKeepsLunaIdsSorted) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases{
        {"filters and sorts", 200,
         R"({"data":[{"id":"gpt-6-luna-mini"},{"id":"gpt-5"},{"id":"GPT-6-LUNA"},{"id":"gpt-6-luna"},)"
         R"({"id":7},{"object":"model"},{"id":"a-luna"}]})",
         {"a-luna", "gpt-6-luna", "gpt-6-luna-mini"}},
        {"rejected key", 401, R"({"error":{"message":"Incorrect API key provided."}})", {}},
        {"not JSON", 200, "nein", {}},
        {"data not an array", 200, R"({"data":{"id":"gpt-6-luna"}})", {}},
        {"data holds a non-object", 200, R"({"data":[{"id":"gpt-6-luna"},"x-luna"]})", {}},
        {"status not examined", 500, R"({"data":[{"id":"b-luna"}]})", {"b-luna"}},
    };
    ScriptedServer server;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        server.script("GET", "/v1/models", ScriptedResponse(row.status, row.body));
        EXPECT_EQ(OpenAIAnalyzer::models("sk-test", local(server)), row.ids);
    }
    // The last recorded request stands for all rows, since they differ in the reply and not in
    // what is sent. A GET has no body, so there is no content type either.
    const auto request = server.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/models");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(request.header("content-type"), std::nullopt);
    EXPECT_TRUE(request.body.empty());
}

TEST(OpenAIAnalyzer, ModelListGivesUpAtItsOwnTimeout) {
    ScriptedServer server;
    server.script("GET", "/v1/models", ScriptedResponse(200, R"({"data":[{"id":"gpt-6-luna"}]})").withDelay(60s));
    OpenAIConnection connection = local(server);
    // The list has a limit of its own, separate from requestTimeout. When it passes, the result is
    // an empty list and no error reaches the caller.
    connection.modelsTimeout = 200ms;
    EXPECT_TRUE(OpenAIAnalyzer::models("sk-test", connection).empty());
}

}  // namespace
}  // namespace fildor
