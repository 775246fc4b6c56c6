/*
 * Drives the analyzer against a scripted loader and a scripted model, so loads, waits, replies and
 * failures can be staged without a real runtime. The first call goes through the loader, publishes
 * its phases to the shared state and then uses the model the loader returned; later calls reuse
 * that model. The fixture collects the phases and the model collects the requests, and the tests
 * compare both with what they expect. A test that needs a call to be inside a load sets hold
 * first, starts the call on another thread, waits until the loader has been entered, and then
 * releases or stops it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "ai/AnalysisJSON.h"
#include "core/DocSearch.h"
#include "ai/MLXAnalyzer.h"
#include "ai/Prompt.h"
#include "core/AppError.h"

namespace fildor {
namespace {

using Phase = LocalModelState::Phase;

// The runtime's side, scripted: the real model cannot be made to say a given reply.
class ScriptedModel final : public LocalChatModel {
public:
    // The request is recorded before the failure is thrown, so a failing call can be inspected
    // too. The lock covers calls arriving from several threads; the tests read requests after the
    // calls have returned.
    std::string respond(const ChatRequest& request, std::stop_token) override {
        std::lock_guard lock(mutex);
        requests.push_back(request);
        if (failure) throw *failure;
        return reply;
    }

    std::mutex mutex;
    std::vector<ChatRequest> requests;
    // Carries four name suggestions, so a test can see that the analysis keeps just the first
    // three.
    std::string reply = R"({"absender_firma":"Stadtwerke","dokumenttyp":"Rechnung","betreff":"Strom",)"
                        R"("schlagworte":["Strom"],"namensvorschlaege":["a","b","c","d"],"datum":"2025-03-14"})";
    // Stays in force once set: later calls throw it as well until a test clears it.
    std::optional<AppError> failure;
};

// Stands in for the load. Its fields are the script (hold, failures, fractions) and the record
// (loads, picks, entered), with one mutex and one condition variable for both directions: the test
// waits for entered, the loader waits for hold to be cleared.
class ScriptedLoader final : public LocalModelLoader {
public:
    std::shared_ptr<LocalChatModel> load(const LocalModelChoice::Pick& pick, const Progress& progress,
                                         std::stop_token stop) override {
        // Taken out of the queue under the lock but thrown after the progress reports, so a failed
        // load still shows its progress first. Progress runs outside the lock, which keeps the
        // callback from blocking a test thread that uses the loader.
        std::optional<AppError> failure;
        {
            std::unique_lock lock(mutex);
            ++loads;
            picks.push_back(pick.id);
            entered = true;
            changed.notify_all();
            // Returns at once when hold is false, otherwise when release() clears it or a stop is
            // requested. Waiting on a stop token is what condition_variable_any is needed for; a
            // plain condition_variable has no such overload.
            changed.wait(lock, stop, [&] { return !hold; });
            if (!failures.empty()) {
                failure = failures.front();
                failures.pop_front();
            }
        }
        // A stop wins over the scripted outcome: no progress is reported and no model is returned.
        if (stop.stop_requested()) throw AppError::cancelled();
        for (double fraction : fractions) progress(fraction);
        if (failure) throw *failure;
        return model;
    }

    // entered is not reset after a load, so this marks the first entry and would return at once
    // during a second load.
    void waitUntilEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }

    std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
    std::mutex mutex;
    std::condition_variable_any changed;
    // Each load takes one from the front; with an empty queue the load succeeds.
    std::deque<AppError> failures;
    // The expected sequences start with loading(0), which is not in this list: the analyzer
    // publishes that one itself before the loader reports anything.
    std::vector<double> fractions{0.5, 1.0};
    std::vector<std::string> picks;
    int loads = 0;
    bool hold = false;
    bool entered = false;
};

class MLXAnalyzerTest : public ::testing::Test {
protected:
    MLXAnalyzerTest() {
        state.addListener([this](const Phase& phase) {
            std::lock_guard lock(phasesMutex);
            phases.push_back(phase);
        });
    }

    // Empties the record as it returns it, so the next call shows just the phases published since
    // this one.
    std::vector<Phase> takePhases() {
        std::lock_guard lock(phasesMutex);
        return std::exchange(phases, {});
    }

    std::mutex phasesMutex;
    std::vector<Phase> phases;
    // Declared before the analyzer, which is constructed with it. Members are destroyed in reverse
    // order, so the analyzer goes first and the state outlives it.
    LocalModelState state{LocalModelChoice::pick(16)};
    std::shared_ptr<ScriptedLoader> loader = std::make_shared<ScriptedLoader>();
    MLXAnalyzer analyzer{state, loader};
};

TEST_F(MLXAnalyzerTest, FirstAnalysisLoadsWithProgressAndSecondReusesTheModel) {
    const DocFields fields = analyzer.analyze("Rechnung vom 14.03.2025", {"2024-12 Strom"});
    EXPECT_EQ(fields.firma, "Stadtwerke");
    EXPECT_EQ(fields.namensvorschlaege, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(takePhases(), (std::vector<Phase>{Phase::loading(0), Phase::loading(0.5), Phase::loading(1),
                                                Phase::ready()}));
    EXPECT_EQ(loader->picks, (std::vector<std::string>{"unsloth/Qwen3-4B-Instruct-2507-GGUF"}));

    // With the model loaded, neither an analysis nor an answer publishes a phase or enters the
    // loader again.
    analyzer.analyze("Noch ein Brief", {});
    analyzer.answer("Wann?", "[1] Text");
    EXPECT_TRUE(takePhases().empty());
    EXPECT_EQ(loader->loads, 1);
}

TEST_F(MLXAnalyzerTest, AnalysisRequestCarriesPromptSuffixInstructionsAndParameters) {
    analyzer.analyze("Text", {"Beispiel"});
    const ChatRequest& request = loader->model->requests.at(0);
    EXPECT_EQ(request.instructions,
              "Du extrahierst Felder aus deutschen Dokumenten und antwortest nur mit gültigem JSON.");
    EXPECT_EQ(request.message, Prompt::build("Text", {"Beispiel"}) +
                                   "\nAntworte ausschließlich mit einem JSON-Objekt mit den Feldern datum, "
                                   "absender_firma, dokumenttyp, betreff, betrag, kundennr, schlagworte, "
                                   "namensvorschlaege. Kein weiterer Text.");
    EXPECT_EQ(request.parameters.maxTokens, 700);
    EXPECT_DOUBLE_EQ(request.parameters.temperature, 0.1);
    EXPECT_DOUBLE_EQ(request.parameters.topP, 1.0);
    EXPECT_EQ(request.parameters.topK, 0);
    EXPECT_DOUBLE_EQ(request.parameters.minP, 0);
    EXPECT_EQ(request.parameters.prefillStep, 512);
    ASSERT_TRUE(request.responseSchema);
    // The schema sent along is the bounded one, not the plain schema from the prompt, so the reply
    // is limited in length by more than maxTokens.
    EXPECT_EQ(*request.responseSchema, MLXAnalyzer::boundedAnalysisSchema());
}

// White space is removed at both ends while the line break inside the reply survives. An answer is
// free text, so no response schema is sent.
TEST_F(MLXAnalyzerTest, AnswerSendsSourcesAndQuestionAndTrimsTheReply) {
    loader->model->reply = "  Am 14. März [1].\nMehr steht nicht da.\n";
    EXPECT_EQ(analyzer.answer("Wann kam die Rechnung?", "[1] Rechnung"), "Am 14. März [1].\nMehr steht nicht da.");
    const ChatRequest& request = loader->model->requests.at(0);
    EXPECT_EQ(request.instructions, DocSearch::answerInstructions);
    EXPECT_EQ(request.message, "Quellen:\n[1] Rechnung\n\nFrage: Wann kam die Rechnung?");
    EXPECT_EQ(request.parameters.maxTokens, 300);
    EXPECT_DOUBLE_EQ(request.parameters.temperature, 0.2);
    EXPECT_FALSE(request.responseSchema);
}

// The cut does not look at nesting: it runs from the first { to the last }. Two objects in a row
// therefore come back as one piece, and "} zuerst {" fails although both braces are there, because
// the last closing one comes before the first opening one.
TEST(MLXAnalyzerReply, CutsFromFirstOpeningToLastClosingBrace) {
    const struct {
        const char* reply;
        const char* cut;  // nullptr: cannot-parse-response
    } cases[] = {
        {"```json\n{\"betreff\":\"A\"}\n```", "{\"betreff\":\"A\"}"},
        {"Hier ist es: {\"a\":{\"b\":1}} Gern geschehen.", "{\"a\":{\"b\":1}}"},
        {"{\"a\":1} {\"b\":2}", "{\"a\":1} {\"b\":2}"},
        {"keine Klammer", nullptr},
        {"nur { offen", nullptr},
        {"} zuerst {", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        if (c.cut) {
            EXPECT_EQ(MLXAnalyzer::cutJsonObject(c.reply), c.cut);
            continue;
        }
        try {
            MLXAnalyzer::cutJsonObject(c.reply);
            // Marks the row as failed without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.reply;
        } catch (const AppError& error) {
            EXPECT_EQ(error.code(), AppError::kCannotParseResponse) << c.reply;
        }
    }
}

TEST_F(MLXAnalyzerTest, UnusableRepliesFailButKeepTheModelReady) {
    loader->model->reply = "Das weiß ich nicht.";
    try {
        analyzer.analyze("Text", {});
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.code(), AppError::kCannotParseResponse);
    }
    // The cut keeps both objects, as there is an opening and a closing brace, so it is the
    // decoding that fails here. This is why the error type differs from the reply without braces.
    loader->model->reply = "{\"betreff\":\"A\"} {\"betreff\":\"B\"}";
    EXPECT_THROW(analyzer.analyze("Text", {}), AnalysisDecodeError);
    // A number where the contract wants a text is rejected, not converted.
    loader->model->reply = "{\"betrag\": 119}";
    EXPECT_THROW(analyzer.analyze("Text", {}), AnalysisDecodeError);
    loader->model->failure = AppError("llm", 4, "Das lokale Modell konnte den Text nicht verarbeiten.");
    EXPECT_THROW(analyzer.analyze("Text", {}), AppError);
    // Bad replies and a failing model concern one call. The phase stays ready and the load count
    // stays at one, so the next call does not pay for a load.
    EXPECT_EQ(state.phase(), Phase::ready());
    EXPECT_EQ(loader->loads, 1);
}

TEST_F(MLXAnalyzerTest, FailedLoadPublishesItsMessageAndTheNextCallRetries) {
    loader->failures.push_back(AppError("hub", 2, "Das Modell gibt es nicht."));
    try {
        analyzer.analyze("Text", {});
        FAIL();
    } catch (const AppError& error) {
        EXPECT_EQ(error.description(), "Das Modell gibt es nicht.");
    }
    EXPECT_EQ(takePhases(), (std::vector<Phase>{Phase::loading(0), Phase::loading(0.5), Phase::loading(1),
                                                Phase::failed("Das Modell gibt es nicht.")}));

    // The failure queue is empty now, so the second load succeeds. A failed load is not
    // remembered: the phases run from loading(0) again.
    EXPECT_EQ(analyzer.answer("Frage", "[1] Quelle"), loader->model->reply);
    EXPECT_EQ(takePhases(), (std::vector<Phase>{Phase::loading(0), Phase::loading(0.5), Phase::loading(1),
                                                Phase::ready()}));
    EXPECT_EQ(loader->loads, 2);
}

TEST_F(MLXAnalyzerTest, CallsDuringALoadWaitForItAndNeverLoadTwice) {
    loader->hold = true;
    auto analysis = std::async(std::launch::async, [&] { return analyzer.analyze("Text", {}); });
    // Makes sure the first call is inside the load before the others start. Whether those two
    // arrive before or after the release, the load count must stay at one.
    loader->waitUntilEntered();
    auto question = std::async(std::launch::async, [&] { return analyzer.answer("Frage", "[1] Quelle"); });
    auto loaded = std::async(std::launch::async, [&] { return analyzer.ensureLoaded(); });
    loader->release();

    EXPECT_EQ(analysis.get().firma, "Stadtwerke");
    EXPECT_FALSE(question.get().empty());
    EXPECT_EQ(loaded.get(), loader->model);
    EXPECT_EQ(loader->loads, 1);
}

TEST_F(MLXAnalyzerTest, StoppedCallsEndPromptlyWhetherWaitingOrLoading) {
    loader->hold = true;
    std::stop_source firstStop;
    auto first = std::async(std::launch::async, [&] { return analyzer.ensureLoaded(firstStop.get_token()); });
    loader->waitUntilEntered();

    // Waiting behind the load: stopping it ends this call only.
    std::stop_source waitingStop;
    auto waiting = std::async(std::launch::async, [&] { return analyzer.answer("Frage", "", waitingStop.get_token()); });
    // hold is still set, so nothing but the stop can end this call. It does not matter if the stop
    // comes before the call has begun to wait, because a stopped token stays stopped.
    waitingStop.request_stop();
    try {
        waiting.get();
        FAIL();
    } catch (const AppError& error) {
        EXPECT_TRUE(error.isCancelled());
    }

    // The load itself: it fails as cancelled, and the next call loads again.
    firstStop.request_stop();
    try {
        first.get();
        FAIL();
    } catch (const AppError& error) {
        EXPECT_TRUE(error.isCancelled());
    }
    // A cancelled load is published as a failed phase with the cancellation's text, so the state
    // does not remain at loading.
    EXPECT_EQ(state.phase(), Phase::failed(AppError::cancelled().description()));
    // Without this the next load would block on hold, which is still set from the start of the
    // test.
    loader->release();
    EXPECT_EQ(analyzer.ensureLoaded(), loader->model);
    EXPECT_EQ(state.phase(), Phase::ready());
    EXPECT_EQ(loader->loads, 2);
}

// Removes the limits from a copy and compares the rest with the prompt's schema, which proves that
// the bounded schema adds limits and changes nothing else. A new property without a limit fails
// here.
TEST(MLXAnalyzerSchema, BoundsEveryTextAndListAndKeepsTheContract) {
    const nlohmann::json bounded = MLXAnalyzer::boundedAnalysisSchema();
    nlohmann::json unbounded = bounded;
    for (auto& [key, property] : unbounded["properties"].items()) {
        if (property["type"] == "string") {
            EXPECT_TRUE(property.contains("maxLength")) << key;
            property.erase("maxLength");
        } else {
            EXPECT_LE(property["maxItems"].get<int>(), 8) << key;
            EXPECT_TRUE(property["items"].contains("maxLength")) << key;
            property.erase("maxItems");
            property["items"].erase("maxLength");
        }
    }
    EXPECT_EQ(unbounded, Prompt::schema());
    // Ten characters are exactly a date such as 2025-03-14.
    EXPECT_EQ(bounded["properties"]["datum"]["maxLength"], 10);
    EXPECT_EQ(bounded["properties"]["namensvorschlaege"]["maxItems"], 3);
}

}  // namespace
}  // namespace fildor
