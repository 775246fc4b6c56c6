// The start reads the API key off the main thread, as a keyring may take up to 25 s to answer.
// Until the key is known, nothing that needs it is sent: an analysis or a question in API mode waits
// for it; a key typed meanwhile wins over the late read; settings that go away first are never
// touched by it.

#include <atomic>

#include <QCoreApplication>
#include <QMetaObject>

#include "state/StateFixture.h"
#include "support/GatedSecretStore.h"
#include "support/PdfFixture.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

class KeyRead : public StateFixture {
protected:
    GatedSecretStore keyring;
    // Counted on the thread that reads the key.
    std::atomic<int> posted = 0;

    AppSettings::Post post() {
        return [this](std::function<void()> call) {
            ++posted;
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
        };
    }

    void SetUp() override {
        StateFixture::SetUp();
        settings->setMode(AIMode::api);
        settings->setApiModel("gpt-test");
        // The same settings file, read again as at a start, with the key read in the background.
        settings = std::make_unique<AppSettings>(temp / "settings.json", keyring, temp.path().string(), post());
        backends.openAIOutcome = Outcome::ok;
    }
    void TearDown() override {
        StateFixture::TearDown();
        // The settings go before the read is let go, so that its late end posts nothing to this
        // fixture, which is being taken down.
        settings.reset();
        keyring.answer("");  // ends a read still waiting
    }

    // The state, with one filed document that a question about "Telekom" finds.
    void makeWithOneFiledDocument() {
        store->index("1:1", "/Ablage/Telekom Rechnung.pdf", "Telekom Rechnung Mobilfunk 39,99 Euro", "Telekom",
                     "Rechnung", std::nullopt, std::nullopt);
        AppStateOptions options;
        options.finder = [this](const std::string& text, std::stop_token) {
            SearchResults results;
            results.candidates = store->searchCandidates(text, Store::kDefaultCandidateLimit);
            results.hits = DocSearch::rank(text, results.candidates, 8);
            return results;
        };
        make(std::move(options));
    }

    std::filesystem::path letter() {
        const auto file = temp / "Eingang" / "Rechnung.pdf";
        std::filesystem::create_directories(file.parent_path());
        writePdf(file, {textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711", "Betrag: 86,42 EUR"})});
        return file;
    }
};

TEST_F(KeyRead, AnAnalysisInApiModeWaitsForTheKeyAndThenSendsIt) {
    make();
    ASSERT_TRUE(settings->apiKeyBeingRead());
    ASSERT_EQ(settings->mode(), AIMode::api);
    const auto file = letter();
    ingest(file);
    ASSERT_NE(itemFor(file), nullptr);
    const QUuid id = itemFor(file)->id;
    settle(300ms);
    EXPECT_EQ(state->item(id)->status, ItemStatus::queued()) << "analysed without the key";
    EXPECT_TRUE(backends.calls().empty());

    keyring.answer("sk-stored");
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    EXPECT_FALSE(settings->apiKeyBeingRead());
    EXPECT_EQ(settings->apiKey(), "sk-stored");
    const auto calls = backends.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "openai"), calls.end());
    EXPECT_EQ(backends.lastKey, "sk-stored");
}

TEST_F(KeyRead, AKeyTypedMeanwhileWinsOverTheLateRead) {
    make();
    const auto file = letter();
    ingest(file);
    const QUuid id = itemFor(file)->id;
    std::vector<Setting> told;
    settings->observe([&](Setting setting) { told.push_back(setting); });

    settings->setApiKey("sk-typed");
    EXPECT_FALSE(settings->apiKeyBeingRead());
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    EXPECT_EQ(backends.lastKey, "sk-typed");

    // The stored key arrives late: it changes nothing and is not written back.
    keyring.answer("sk-stored");
    settle(300ms);
    EXPECT_EQ(settings->apiKey(), "sk-typed");
    EXPECT_EQ(keyring.stored, std::vector<std::string>{"sk-typed"});
    EXPECT_EQ(told, std::vector<Setting>{Setting::apiKey});
}

TEST_F(KeyRead, ADiscardedItemIsNotAnalysedWhenTheKeyArrives) {
    make();
    const auto file = letter();
    ingest(file);
    state->discard(itemFor(file)->id);
    keyring.answer("sk-stored");
    ASSERT_TRUE(waitUntil([&] { return !settings->apiKeyBeingRead(); }));
    settle(300ms);
    EXPECT_TRUE(backends.calls().empty());
    EXPECT_TRUE(state->items().empty());
}

// In local mode nothing needs the key: the analysis starts at once.
TEST_F(KeyRead, LocalModeDoesNotWait) {
    settings->setMode(AIMode::local);
    make();
    const auto file = letter();
    ingest(file);
    const QUuid id = itemFor(file)->id;
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    EXPECT_TRUE(settings->apiKeyBeingRead());
}

TEST_F(KeyRead, AQuestionInApiModeWaitsForTheKey) {
    makeWithOneFiledDocument();
    state->search("Telekom");
    timers.advance(120ms);
    ASSERT_TRUE(waitUntil([&] { return !state->docHits().empty(); }));

    state->ask();
    settle(200ms);
    EXPECT_TRUE(state->answering());
    EXPECT_EQ(answers.openAICalls, 0);
    EXPECT_EQ(state->answer(), std::nullopt) << "no answer saying the key is missing";

    keyring.answer("sk-stored");
    ASSERT_TRUE(waitUntil([&] { return !state->answering(); }));
    EXPECT_EQ(answers.openAICalls, 1);
    EXPECT_EQ(state->answer(), answers.text);
}

// A keyring that does not answer (its D-Bus calls time out) is no keyring without a key: the item
// keeps waiting, nothing is sent and the settings say the keyring did not answer, once, however
// often it is asked again without an answer. The read that is answered lets the analysis go on.
TEST_F(KeyRead, AnItemWaitsWhileTheKeyringDoesNotAnswerAndGoesOnOnceAReadAgainGetsTheKey) {
    make();
    int unanswered = 0;
    settings->observe([&](Setting setting) { unanswered += setting == Setting::apiKeyUnanswered; });
    keyring.silence();
    ASSERT_TRUE(waitUntil([&] { return settings->apiKeyUnanswered(); }));
    EXPECT_TRUE(settings->apiKeyBeingRead());
    EXPECT_EQ(settings->apiKey(), "");

    const auto file = letter();
    ingest(file);
    const QUuid id = itemFor(file)->id;
    settings->readApiKeyAgain();
    ASSERT_TRUE(waitUntil([&] { return keyring.reads() == 2; }));
    settle(300ms);
    EXPECT_EQ(state->item(id)->status, ItemStatus::queued()) << "analysed without the key";
    EXPECT_TRUE(backends.calls().empty());
    EXPECT_TRUE(settings->apiKeyUnanswered());
    EXPECT_EQ(unanswered, 1);

    keyring.answer("sk-stored");
    settings->readApiKeyAgain();
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    EXPECT_FALSE(settings->apiKeyUnanswered());
    EXPECT_FALSE(settings->apiKeyBeingRead());
    EXPECT_EQ(backends.lastKey, "sk-stored");
    // Known now: nothing more to read.
    settings->readApiKeyAgain();
    settle(100ms);
    EXPECT_EQ(keyring.reads(), 3);
}

// A read that waits (a keyring waiting for its unlock prompt) is said to be unanswered after the
// answer time, once, and goes on: when the keyring is unlocked, that same read brings the key and
// the waiting item is analysed with it.
TEST_F(KeyRead, AReadStillWaitingIsSaidUnansweredAndTheKeyItBringsLaterCounts) {
    settings = std::make_unique<AppSettings>(temp / "settings.json", keyring, temp.path().string(), post(), 50ms);
    make();
    std::vector<Setting> told;
    settings->observe([&](Setting setting) { told.push_back(setting); });
    const auto file = letter();
    ingest(file);
    const QUuid id = itemFor(file)->id;
    ASSERT_TRUE(waitUntil([&] { return settings->apiKeyUnanswered(); }));
    EXPECT_TRUE(settings->apiKeyBeingRead());
    // Asked again while the read still waits: no second read.
    settings->readApiKeyAgain();
    settle(100ms);
    EXPECT_EQ(state->item(id)->status, ItemStatus::queued()) << "analysed without the key";

    keyring.answer("sk-stored");
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    EXPECT_EQ(keyring.reads(), 2) << "one read for the settings of the fixture, one for these";
    EXPECT_FALSE(settings->apiKeyUnanswered());
    EXPECT_EQ(backends.lastKey, "sk-stored");
    EXPECT_EQ(told, (std::vector<Setting>{Setting::apiKeyUnanswered, Setting::apiKeyLoaded}));
}

// Switched to local analysis while the keyring does not answer, the waiting item and the waiting
// question need no key any more and are analysed and answered locally; nothing goes to the API.
TEST_F(KeyRead, SwitchedToLocalWhileTheKeyringDoesNotAnswerWhatWaitedGoesOnLocally) {
    makeWithOneFiledDocument();
    keyring.silence();
    ASSERT_TRUE(waitUntil([&] { return settings->apiKeyUnanswered(); }));
    const auto file = letter();
    ingest(file);
    const QUuid id = itemFor(file)->id;
    state->search("Telekom");
    timers.advance(120ms);
    ASSERT_TRUE(waitUntil([&] { return !state->docHits().empty(); }));
    state->ask();
    settle(100ms);
    ASSERT_EQ(state->item(id)->status, ItemStatus::queued());
    ASSERT_TRUE(state->answering());

    settings->setMode(AIMode::local);
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    ASSERT_TRUE(waitUntil([&] { return !state->answering(); }));
    EXPECT_EQ(answers.localCalls, 1);
    EXPECT_EQ(answers.openAICalls, 0);
    const auto calls = backends.calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "openai"), calls.end());
}

// Settings that go away while the key is still being read are not waited for, and the read's late
// end reports nowhere.
TEST_F(KeyRead, SettingsGoneBeforeTheReadEndsAreNeverTouched) {
    GatedSecretStore slow;
    int before = 0;
    {
        AppSettings gone(temp / "other.json", slow, temp.path().string(), post());
        EXPECT_TRUE(gone.apiKeyBeingRead());
        before = posted;
    }
    slow.answer("sk-late");
    settle(300ms);
    EXPECT_EQ(posted, before);
}

}  // namespace
}  // namespace fildor::testing
