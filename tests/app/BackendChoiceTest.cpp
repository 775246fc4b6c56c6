/*
 * Checks how one analysis picks its back end: `runAI` gets a text, examples and a
 * `PipelineConfig`, asks back ends in turn, and returns the first answer tagged with its source,
 * or nothing. The early tests drive it with scripted fakes and compare the logged calls, so an
 * extra question fails as surely as a wrong answer. The time limit and cancellation tests run it
 * on a second thread, wait until it is blocked, and only then move a fake clock or request a stop.
 * Later tests put the real back ends behind a scripted HTTP server. The last test covers merging a
 * model's fields with those found by rules.
 */
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeBackends.h"
#include "ai/Prompt.h"
#include "app/BackendChoice.h"
#include "app/FieldMerge.h"
#include "app/ModelBackends.h"
#include "support/Dates.h"
#include "support/FakeClock.h"
#include "support/http/ScriptedServer.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackends;
using testing::Outcome;

// One scenario: the configuration, how the fakes behave, and what must come out. Rows are filled
// by position, so swapping two neighbouring outcomes such as `system` and `local` still compiles
// and silently tests something else.
struct ChoiceRow {
    const char* name;
    AIMode mode;
    std::string key;
    std::string engine;
    // Consumed one answer per availability question, with the last one repeating. It must hold at
    // least one entry, because the fake reads the front without checking.
    std::deque<bool> available;
    Outcome openAI, system, local;
    // What the server probe reports; `server` matters only when this is true.
    bool running;
    Outcome server;
    // The complete expected log, including the questions "available" and "probe", which yield no
    // fields themselves.
    std::vector<std::string> calls;
    // Empty means `runAI` must return no result at all.
    std::optional<AnalyzerSource> source;
};

constexpr Outcome ok = Outcome::ok;
constexpr Outcome no = Outcome::fail;

// Each row fixes a whole path, not just the winner. With engine "foundation" and availability
// {false, true}, the first question gets false, the local model is tried and fails, the second
// question gets true, and the system model answers: "local" stands between two "available"
// entries.
TEST(BackendChoice, TriesTheBackEndsOfTheConfiguredRowInOrder) {
    const AnalyzerSource openai = AnalyzerSource::openai, mlx = AnalyzerSource::mlx,
                         foundation = AnalyzerSource::foundation, ollama = AnalyzerSource::ollama;
    // Back ends that must not be asked are mostly set to `ok`, so a wrong turn would produce an
    // answer and show up in both the log and the source.
    const std::vector<ChoiceRow> rows{
        {"api without key asks nothing", AIMode::api, "", "auto", {true}, ok, ok, ok, true, ok, {}, std::nullopt},
        {"api with key answers", AIMode::api, "sk-1", "auto", {true}, ok, ok, ok, true, ok, {"openai"}, openai},
        {"api key of white space is a key", AIMode::api, " ", "rules", {false}, ok, ok, ok, false, ok, {"openai"}, openai},
        {"api failure tries no local back end", AIMode::api, "sk-1", "auto", {true}, no, ok, ok, true, ok, {"openai"},
         std::nullopt},
        {"engine rules asks nothing", AIMode::local, "sk-1", "rules", {true}, ok, ok, ok, true, ok, {}, std::nullopt},
        {"foundation available answers", AIMode::local, "", "foundation", {true}, ok, ok, ok, true, ok,
         {"available", "system"}, foundation},
        {"foundation failing goes to the server", AIMode::local, "", "foundation", {true}, ok, no, ok, true, ok,
         {"available", "system", "probe", "server"}, ollama},
        {"foundation failing, server down", AIMode::local, "", "foundation", {true}, ok, no, ok, false, ok,
         {"available", "system", "probe"}, std::nullopt},
        {"foundation unavailable uses the local model", AIMode::local, "", "foundation", {false}, ok, ok, ok, true, ok,
         {"available", "local"}, mlx},
        {"foundation unavailable, local failing, server failing", AIMode::local, "", "foundation", {false}, ok, ok, no,
         true, no, {"available", "local", "available", "probe", "server"}, std::nullopt},
        {"foundation that became available after the local model failed", AIMode::local, "", "foundation",
         {false, true}, ok, ok, no, true, ok, {"available", "local", "available", "system"}, foundation},
        {"auto: local model answers", AIMode::local, "sk-1", "auto", {true}, ok, ok, ok, true, ok, {"local"}, mlx},
        {"auto: system model after the local model", AIMode::local, "", "auto", {true}, ok, ok, no, true, ok,
         {"local", "available", "system"}, foundation},
        {"auto: everything fails", AIMode::local, "", "auto", {true}, ok, no, no, true, no,
         {"local", "available", "system", "probe", "server"}, std::nullopt},
        {"auto: no system model, server answers", AIMode::local, "", "auto", {false}, ok, ok, no, true, ok,
         {"local", "available", "probe", "server"}, ollama},
        {"auto: no system model, no server", AIMode::local, "sk-1", "auto", {false}, ok, ok, no, false, ok,
         {"local", "available", "probe"}, std::nullopt},
        {"engine texts compare exactly: Rules", AIMode::local, "", "Rules", {false}, ok, ok, ok, false, ok, {"local"},
         mlx},
        {"engine texts compare exactly: foundation with a space", AIMode::local, "", "foundation ", {true}, ok, ok, no,
         false, ok, {"local", "available", "system"}, foundation},
        {"unknown engine text is auto", AIMode::local, "", "", {false}, ok, ok, ok, false, ok, {"local"}, mlx},
    };
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, since the log grows and the availability answers are used up during
        // a run.
        FakeBackends backends;
        backends.available = row.available;
        backends.openAIOutcome = row.openAI;
        backends.systemOutcome = row.system;
        backends.localOutcome = row.local;
        backends.running = row.running;
        backends.serverOutcome = row.server;
        PipelineConfig config{.mode = row.mode, .apiKey = row.key, .apiModel = "gpt-x", .engine = row.engine};

        const auto result = BackendChoice::runAI("Rechnung", {"Beispiel"}, config, backends);

        // Compared before the assertion below, which leaves the test on failure, so a wrong order
        // is still reported for the row that broke.
        EXPECT_EQ(backends.calls(), row.calls);
        // Has to be fatal: the next block dereferences `row.source` whenever there is a result.
        ASSERT_EQ(result.has_value(), row.source.has_value());
        if (result) {
            EXPECT_EQ(result->source, *row.source);
            // The fake writes its own name into an empty `firma`, so this proves that the fields
            // came from the back end the source claims, not merely that the label is right.
            const std::map<AnalyzerSource, std::string> firma{{openai, "from-openai"},
                                                              {mlx, "from-local"},
                                                              {foundation, "from-system"},
                                                              {ollama, "from-server"}};
            EXPECT_EQ(result->fields.firma, firma.at(*row.source));
        }
    }
}

TEST(BackendChoice, PassesKeyModelAndExamples) {
    FakeBackends backends;
    backends.openAIOutcome = Outcome::ok;
    PipelineConfig config{.mode = AIMode::api, .apiKey = "sk-geheim", .apiModel = "gpt-6-luna-mini"};
    BackendChoice::runAI("Text", {"2024-01-10 Telekom Rechnung"}, config, backends);
    EXPECT_EQ(backends.lastKey, "sk-geheim");
    EXPECT_EQ(backends.lastModel, "gpt-6-luna-mini");
    // The examples must arrive unchanged; the fake keeps those of the latest call that carries
    // any.
    EXPECT_EQ(backends.lastExamples(), (std::vector<std::string>{"2024-01-10 Telekom Rechnung"}));
}

// The local model's 90 seconds, on a clock the test moves: just before the limit the model's
// answer counts; at the limit it is stopped and the row goes on.
TEST(BackendChoice, LocalModelLimitIsNinetySeconds) {
    for (const bool reachLimit : {false, true}) {
        SCOPED_TRACE(reachLimit ? "at 90 s" : "at 89 s");
        testing::FakeClock clock;
        FakeBackends backends;
        backends.localOutcome = Outcome::hang;
        backends.running = true;
        backends.serverOutcome = Outcome::ok;
        // Declared before the thread, so it is destroyed after the thread has joined, even if the
        // test leaves early.
        std::optional<AnalysisResult> result;
        // `runAI` blocks while the model hangs, so it needs its own thread while this one moves
        // the clock.
        std::jthread run([&] {
            result = BackendChoice::runAI("Text", {}, PipelineConfig{}, backends, {}, {.clock = &clock});
        });
        backends.waitUntilHanging();
        // Both waits must come before the clock moves: advancing before the limit is being waited
        // for could let it start at the later time and never be reached.
        clock.waitForSleepers(1);
        clock.advance(89s);
        // Either the clock reaches 89 + 1 = 90 s and the model is stopped, or it stays at 89 s and
        // the model is released to answer.
        if (reachLimit) clock.advance(1s); else backends.release();
        run.join();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->source, reachLimit ? AnalyzerSource::ollama : AnalyzerSource::mlx);
        // Availability is left at the fake's default of false, so after the timeout the system
        // model is asked about but not used, and the server answers.
        EXPECT_EQ(backends.calls(), reachLimit ? (std::vector<std::string>{"local", "available", "probe", "server"})
                                               : (std::vector<std::string>{"local"}));
    }
}

TEST(BackendChoice, CancellationStopsTheWaitingBackEndAndAsksNoOther) {
    FakeBackends backends;
    backends.localOutcome = Outcome::hang;
    // Every later back end is ready to answer, so only the cancellation can explain why none of
    // them is asked.
    backends.available = {true};
    backends.running = true;
    backends.systemOutcome = backends.serverOutcome = Outcome::ok;
    std::stop_source stop;
    // Starts out filled, so an empty value at the end proves that `runAI` returned nothing rather
    // than that the assignment never ran.
    std::optional<AnalysisResult> result{AnalysisResult{}};
    std::jthread run([&] { result = BackendChoice::runAI("Text", {}, PipelineConfig{}, backends, stop.get_token()); });
    backends.waitUntilHanging();
    // Requested only once the local model is waiting; earlier, the run might end before "local" is
    // logged.
    stop.request_stop();
    run.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(backends.calls(), (std::vector<std::string>{"local"}));
}

// The real back ends under their own limits: the on-device model (20 s, a fake model that ends
// only when stopped), the server's probe (1.5 s, shortened here) and the server's chat (20 s).
class HangingOnDeviceModel final : public OnDeviceModel {
public:
    bool isAvailable() const override { return true; }
    nlohmann::json respond(const std::string&, const nlohmann::ordered_json&, std::stop_token stop) const override {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate stays false and nobody notifies, so only a stop request ends the wait. The
        // `_any` variant is needed because it accepts a stop token.
        never.wait(lock, stop, [] { return false; });
        throw AppError::cancelled();
    }
};

// The path is on-device model, probe, chat. Both 20 s limits pass on the fake clock, so the test
// need not wait them out.
TEST(BackendChoice, RealBackEndsKeepTheirLimits) {
    testing::ScriptedServer server;
    server.script("GET", "/api/tags", testing::ScriptedResponse(200, R"({"models":[]})"));
    // The delay is in real time and far longer than the test should take, so the chat must end
    // through its limit and not through this reply.
    server.script("POST", "/api/chat", testing::ScriptedResponse(200, "{}").withDelay(60s));
    testing::FakeClock clock;
    HangingOnDeviceModel onDevice;
    ModelBackendsSetup setup;
    setup.onDevice = &onDevice;
    setup.clock = &clock;
    setup.server.baseURL = server.baseURL();
    setup.server.clock = &clock;
    // No local model is supplied; the on-device model reports itself available, so this path goes
    // straight from it to the server.
    ModelBackends backends(nullptr, setup);

    std::optional<AnalysisResult> result{AnalysisResult{}};
    std::jthread run([&] {
        result = BackendChoice::runAI("Text", {}, PipelineConfig{.engine = "foundation"}, backends, {},
                                      {.clock = &clock});
    });
    clock.waitForSleepers(1);  // the on-device model's limit
    clock.advance(20s);
    // Two requests means probe plus chat. Waiting for both keeps the second advance from landing
    // before the chat has begun.
    server.waitForRequests(2);  // the probe answered, the chat request is waiting
    clock.waitForSleepers(1);   // the server's limit
    clock.advance(20s);
    run.join();
    EXPECT_FALSE(result);

    // A server that does not answer its probe in time counts as not running.
    testing::ScriptedServer silent;
    silent.script("GET", "/api/tags", testing::ScriptedResponse(200, "{}").withDelay(60s));
    ModelBackendsSetup probing;
    probing.server.baseURL = silent.baseURL();
    probing.server.probeTimeout = 200ms;
    ModelBackends slowServer(nullptr, probing);
    // Measured in real time, as this setup is given no fake clock. The 10 s bound leaves room for
    // a slow machine beyond the 200 ms limit, yet stays well below the 60 s reply.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(slowServer.serverRunning({}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // The probe above ran with a shortened limit, so the default is checked as a plain value.
    EXPECT_EQ(OllamaConnection{}.probeTimeout, 1500ms);
}

// A loader that only counts: every load fails.
class CountingLoader final : public LocalModelLoader {
public:
    std::shared_ptr<LocalChatModel> load(const LocalModelChoice::Pick&, const Progress&, std::stop_token) override {
        ++loads;
        throw AppError("Hub", -1009, "Keine Verbindung.");
    }
    // Atomic, so the count can be read whichever thread the load runs on.
    std::atomic<int> loads{0};
};

// The real analyzers over HTTP on 127.0.0.1: a refused key loads no local model; a failing local
// model hands over to a running server.
TEST(BackendChoice, RealBackEndsOverHttp) {
    // One server plays both services; their paths differ, so the scripts do not collide.
    testing::ScriptedServer server;
    server.script("POST", "/v1/chat/completions",
                  testing::ScriptedResponse(401, R"({"error":{"message":"Incorrect API key provided."}})"));
    server.script("GET", "/api/tags", testing::ScriptedResponse(200, R"({"models":[]})"));
    // The model's answer is itself JSON text: it is dumped to a string here and placed in
    // `content`, so it gets parsed a second time after the outer reply.
    const nlohmann::json answer{{"absender_firma", "Muster GmbH"}, {"dokumenttyp", "Brief"}, {"betreff", "Kündigung"},
                                {"schlagworte", {"Vertrag"}}, {"namensvorschlaege", {"Muster Kündigung"}}};
    server.script("POST", "/api/chat",
                  testing::ScriptedResponse(200, nlohmann::json{{"model", "qwen3:4b"},
                                                                {"message", {{"role", "assistant"}, {"content", answer.dump()}}},
                                                                {"done", true}}
                                                     .dump()));
    auto loader = std::make_shared<CountingLoader>();
    LocalModelState state(LocalModelChoice::pick(8.0));
    MLXAnalyzer localModel(state, loader);
    ModelBackendsSetup setup;
    setup.openAI.baseURL = server.baseURL();
    setup.server.baseURL = server.baseURL();
    ModelBackends backends(&localModel, setup);

    EXPECT_FALSE(BackendChoice::runAI("Text", {}, PipelineConfig{.mode = AIMode::api, .apiKey = "sk-falsch"}, backends));
    // Checked before the next run, because the counter adds up over the whole test.
    EXPECT_EQ(loader->loads, 0);

    // The default configuration starts with the local model: its load throws, the probe finds the
    // server, and the chat reply supplies the fields.
    const auto result = BackendChoice::runAI("Text", {}, PipelineConfig{}, backends);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, AnalyzerSource::ollama);
    EXPECT_EQ(result->fields.firma, "Muster GmbH");
    EXPECT_EQ(loader->loads, 1);
    // The failed load stays visible in the state although the analysis as a whole succeeded.
    EXPECT_EQ(state.phase().kind(), LocalModelState::Phase::Kind::failed);
}

// A field the model filled wins; one it left empty takes the rules' value. Here `betreff` becomes
// "Abschlag", while `firma`, which the model lacks, stays "Stadtwerke Beispiel GmbH".
TEST(FieldMerge, ModelFieldsCompletedFromTheRules) {
    DocFields rules;
    rules.datum = testing::localDate(2025, 3, 4);
    rules.firma = "Stadtwerke Beispiel GmbH";
    rules.typ = "Rechnung";
    rules.betreff = "Strom";
    rules.betrag = "12,00 €";
    rules.kundennr = "K-1";
    rules.schlagworte = {"strom"};
    DocFields model;
    model.typ = " ";
    model.betreff = "Abschlag";
    model.namensvorschlaege = {"Stadtwerke Abschlag"};
    const DocFields merged = FieldMerge::merge(rules, model);
    EXPECT_EQ(merged.datum, rules.datum);
    EXPECT_EQ(merged.firma, "Stadtwerke Beispiel GmbH");
    EXPECT_EQ(merged.typ, " ");  // white space is content
    EXPECT_EQ(merged.betreff, "Abschlag");
    EXPECT_EQ(merged.betrag, "12,00 €");
    EXPECT_EQ(merged.kundennr, "K-1");
    EXPECT_EQ(merged.schlagworte, (std::vector<std::string>{"strom"}));
    EXPECT_EQ(merged.namensvorschlaege, (std::vector<std::string>{"Stadtwerke Abschlag"}));

    // The reverse for date and keywords: both sides have them, and the model's replace the rules'
    // rather than being joined, so "strom" disappears.
    DocFields dated;
    dated.datum = testing::localDate(2024, 1, 1);
    dated.schlagworte = {"modell"};
    const DocFields keep = FieldMerge::merge(rules, dated);
    EXPECT_EQ(keep.datum, dated.datum);
    EXPECT_EQ(keep.schlagworte, (std::vector<std::string>{"modell"}));
    // Neither side offers name suggestions, so none may be invented.
    EXPECT_TRUE(keep.namensvorschlaege.empty());
}

}  // namespace
}  // namespace fildor
