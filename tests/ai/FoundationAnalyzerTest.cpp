/*
 * Checks how FoundationAnalyzer turns the generated content of an on-device model into DocFields,
 * and how it reports failures. A test sets the reply function of FakeModel; analyze then reaches
 * respond, which stores the prompt and schema before it runs reply, so the test can compare them
 * afterwards. The analyzers are built before reply is set and pick up later changes to it, so the
 * model must outlive them. Failures are compared as "domain:code" strings made by outcomeOf.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Outcome.h"
#include "ai/FoundationAnalyzer.h"
#include "ai/GenDoc.h"
#include "ai/LocalModelStatus.h"
#include "ai/Prompt.h"
#include "support/FakeClock.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::outcomeOf;

// Stands in for the system's model: answers with scripted generated content and records its input.
class FakeModel final : public OnDeviceModel {
public:
    // Must be set before analyze runs, because calling an empty std::function throws
    // std::bad_function_call.
    std::function<json(std::stop_token)> reply;
    // Mutable because respond is const in the interface but has to record its input. A later call
    // overwrites an earlier one, so this holds the input of the last call.
    mutable std::string prompt;
    mutable nlohmann::ordered_json schema;

    bool isAvailable() const override { return true; }
    json respond(const std::string& promptText, const nlohmann::ordered_json& schemaUsed,
                 std::stop_token stop) const override {
        prompt = promptText;
        schema = schemaUsed;
        return reply(stop);
    }
};

// Has four name proposals, one more than analyze keeps, so that the cut shows. It returns a new
// value per call, and tests change single fields of their own copy.
GenDoc sampleDoc() {
    return {"2025-03-14", "Muster GmbH", "Rechnung", "Wartung Heizung", "119,00 EUR", "K-1",
            {"Heizung", "Wartung", "Rechnung"}, {"Eins", "Zwei", "Drei", "Vier"}};
}

TEST(FoundationAnalyzer, ThisPlatformHasNoOnDeviceModel) {
    EXPECT_FALSE(LocalModelStatus::foundationAvailable());
    EXPECT_FALSE(FoundationAnalyzer::available());
    EXPECT_EQ(outcomeOf([] { FoundationAnalyzer().analyze("Text", {}); }), "OnDeviceModel:2");
}

TEST(FoundationAnalyzer, GenerationSchemaListsTheEightPropertiesInOrderWithDescriptions) {
    const auto schema = GenDoc::generationSchema();
    EXPECT_EQ(schema["type"], "object");
    EXPECT_FALSE(schema.contains("description"));
    std::vector<std::string> names;
    // The order can be checked because ordered_json keeps insertion order; nlohmann's default json
    // sorts its keys, which would put "absender_firma" before "datum".
    for (const auto& [name, definition] : schema["properties"].items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"datum", "absender_firma", "dokumenttyp", "betreff", "betrag",
                                               "kundennr", "schlagworte", "namensvorschlaege"}));
    EXPECT_EQ(schema["properties"]["datum"]["description"], "Dokumentdatum im Format yyyy-MM-dd, leer wenn unbekannt");
    EXPECT_EQ(schema["properties"]["betreff"]["description"], "Kurzer Betreff, höchstens 6 Wörter");
    EXPECT_EQ(schema["properties"]["namensvorschlaege"]["type"], "array");
    EXPECT_EQ(schema["properties"]["namensvorschlaege"]["items"]["type"], "string");
    EXPECT_EQ(schema["properties"]["kundennr"]["type"], "string");
}

TEST(FoundationAnalyzer, GeneratedDocumentBecomesFields) {
    struct Case {
        const char* name;
        GenDoc doc;
        std::optional<Date> datum;
        std::vector<std::string> proposals;
    };
    GenDoc undated = sampleDoc();
    undated.datum = "";
    GenDoc unreadable = sampleDoc();
    // A date in another format than yyyy-MM-dd leaves datum empty, just as an empty string does,
    // and the other fields are still filled.
    unreadable.datum = "14.03.2025";
    GenDoc twoProposals = sampleDoc();
    twoProposals.namensvorschlaege = {"A", "B"};
    // sys_days counts in UTC, so taking off one hour gives 23:00 UTC on 13 March, which is
    // midnight of 14 March at UTC+1.
    const Date march14 = Date(std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) - 1h);
    const std::vector<Case> cases{
        {"dated, four proposals", sampleDoc(), march14, {"Eins", "Zwei", "Drei"}},
        {"empty date", undated, std::nullopt, {"Eins", "Zwei", "Drei"}},
        {"unreadable date", unreadable, std::nullopt, {"Eins", "Zwei", "Drei"}},
        {"two proposals", twoProposals, march14, {"A", "B"}},
    };
    FakeModel model;
    const FoundationAnalyzer analyzer(model);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Captures the row by reference, which holds because reply is replaced in the next round
        // before analyze runs again.
        model.reply = [&](std::stop_token) { return json(row.doc.generatedContent()); };
        const DocFields fields = analyzer.analyze("Rechnungstext", {"Beispiel"});
        EXPECT_EQ(fields.datum, row.datum);
        EXPECT_EQ(fields.namensvorschlaege, row.proposals);
        EXPECT_EQ(fields.firma, "Muster GmbH");
        EXPECT_EQ(fields.typ, "Rechnung");
        EXPECT_EQ(fields.kundennr, "K-1");
        EXPECT_EQ(fields.schlagworte, row.doc.schlagworte);
    }
    // The model keeps just the last input, but all rows pass the same text and examples, so one
    // check after the loop is enough.
    EXPECT_EQ(model.prompt, Prompt::build("Rechnungstext", {"Beispiel"}));
    EXPECT_EQ(model.schema, GenDoc::generationSchema());
}

// Content that does not fit the schema gives the analyzer's own code 1, whether a key is missing,
// a type is wrong or the whole value is an array. An AppError thrown by the model comes through
// with its own code.
TEST(FoundationAnalyzer, IncompleteContentOrModelErrorFails) {
    FakeModel model;
    const FoundationAnalyzer analyzer(model);
    json missing = json(sampleDoc().generatedContent());
    missing.erase("kundennr");
    json wrongType = json(sampleDoc().generatedContent());
    wrongType["schlagworte"] = "Heizung";
    json wrongElement = json(sampleDoc().generatedContent());
    // nlohmann reads this list as the array ["A", 1], so the field has the right type and just its
    // second element is wrong.
    wrongElement["namensvorschlaege"] = {"A", 1};
    for (const json& content : {missing, wrongType, wrongElement, json::array()}) {
        model.reply = [&](std::stop_token) { return content; };
        EXPECT_EQ(outcomeOf([&] { analyzer.analyze("Text", {}); }), "OnDeviceModel:1") << content;
    }
    // The return type has to be spelled out: a body that only throws would be deduced as void and
    // would not fit std::function<json>.
    model.reply = [](std::stop_token) -> json { throw AppError("OnDeviceModel", 42, "Abgelehnt"); };
    EXPECT_EQ(outcomeOf([&] { analyzer.analyze("Text", {}); }), "OnDeviceModel:42");
}

TEST(FoundationAnalyzer, LimitStopsTheSession) {
    FakeModel model;
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::atomic<bool> sawStop = false;
    model.reply = [&](std::stop_token stop) -> json {
        std::unique_lock lock(mutex);
        // The predicate is never true, so the wait ends only through the stop token, with no
        // notify needed. The overload that takes a token exists on condition_variable_any, not on
        // condition_variable.
        stopped.wait(lock, stop, [] { return false; });
        sawStop = stop.stop_requested();
        // The model reports a cancellation, yet the caller must see -1001: the expired limit
        // decides the outcome, not the error the stopped model throws.
        throw AppError::cancelled();
    };
    testing::FakeClock clock;
    const FoundationAnalyzer analyzer(model, 20, clock);
    std::string outcome;
    // analyze blocks until the limit expires, so it runs on its own thread. The outcome is written
    // there and read only after join.
    std::jthread caller([&] { outcome = outcomeOf([&] { analyzer.analyze("Text", {}); }); });
    // Time may move only once someone sleeps on the clock; otherwise the 20 s could pass before
    // the limit starts to count, and join would hang.
    clock.waitForSleepers(1);
    clock.advance(20s);
    caller.join();
    EXPECT_EQ(outcome, "url:-1001");
    EXPECT_TRUE(sawStop);
}

}  // namespace
}  // namespace fildor
