// Search and questions: the debounce, trimmed texts, the question's guards, the missing key, an
// edit while an answer is computed, and failure texts.

#include <QSignalSpy>

#include "app/SearchSession.h"
#include "state/StateFixture.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

// Each test runs against one indexed document, and the finder goes through the real store and
// ranking, so a hit or its absence depends on the typed text.
class SearchTest : public StateFixture {
protected:
    // Atomic because the finder that counts here can run off the main thread, while the tests read
    // it there.
    std::atomic<int> reads{0};

    void SetUp() override {
        StateFixture::SetUp();
        store->index("1:1", "/Ablage/Telekom Rechnung.pdf", "Telekom Rechnung Mobilfunk 39,99 Euro", "Telekom",
                     "Rechnung", std::nullopt, std::nullopt);
        AppStateOptions options;
        options.finder = [this](const std::string& text, std::stop_token) {
            ++reads;
            SearchResults results;
            results.candidates = store->searchCandidates(text, Store::kDefaultCandidateLimit);
            results.hits = DocSearch::rank(text, results.candidates, 8);
            return results;
        };
        make(std::move(options));
    }

    // Types `text` and lets the search run to its end.
    void searchAndWait(const std::string& text) {
        // The count is never reset within a test, so a second search has to be measured against
        // the value before it.
        const int before = reads;
        // The spy exists before the text is typed, so a delivery cannot slip past between the
        // search and the wait.
        QSignalSpy delivered(state.get(), &AppState::docHitsChanged);
        state->search(text);
        timers.advance(120ms);
        ASSERT_TRUE(waitUntil([&] { return reads > before; }));
        // The hits reach the main thread in a queued call, later under load.
        ASSERT_TRUE(waitUntil([&] { return delivered.count() > 0; }));
    }
};

TEST_F(SearchTest, FastTypingReadsTheStoreOnce) {
    QSignalSpy hits(state.get(), &AppState::docHitsChanged);
    state->search("R");
    timers.advance(50ms);
    state->search("Re");
    timers.advance(50ms);
    state->search("Telekom");
    timers.advance(119ms);
    // The keystrokes fall at 0, 50 and 100 ms and the time is now 219 ms. The deadlines of "R"
    // (120) and "Re" (170) have passed without a read, so each keystroke replaced the one before;
    // the last falls due at 220.
    EXPECT_EQ(reads, 0);
    timers.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return hits.count() == 1; }));
    // Leaves time for a surplus read to show up before the count is checked.
    settle(20ms);
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(state->docHits().size(), 1u);
    EXPECT_EQ(state->docHits().front().title, "Telekom Rechnung");
}

TEST_F(SearchTest, SpacesAreTrimmedAndABlankTextClearsAtOnce) {
    searchAndWait("  Telekom  ");
    // Trimming applies to the search only; the query keeps the text as typed.
    EXPECT_EQ(state->query(), "  Telekom  ");
    EXPECT_EQ(state->docHits().size(), 1u);
    state->search("   ");
    // No timer was advanced since the blank text, so the hits must have been cleared within the
    // call itself.
    EXPECT_TRUE(state->docHits().empty());
    EXPECT_TRUE(state->fuzzyHits().empty());
    EXPECT_EQ(timers.pending(), 0u) << "no search task for a blank text";
}

TEST_F(SearchTest, QuestionGuards) {
    state->ask();  // empty query
    searchAndWait("Zahnarzt");  // no hits
    state->ask();
    EXPECT_FALSE(state->answering());
    // Summed over both backends and both questions: neither the empty query nor the one without
    // hits may reach a model.
    EXPECT_EQ(answers.localCalls + answers.openAICalls, 0);

    searchAndWait("Telekom");
    // Holds the first answer open until release(), so that the second question surely falls into
    // it.
    answers.mode = FakeAnswers::Mode::hang;
    state->ask();
    EXPECT_TRUE(state->answering());
    state->ask();  // a second Return during an answer
    answers.release();
    ASSERT_TRUE(waitUntil([&] { return !state->answering(); }));
    EXPECT_EQ(answers.localCalls, 1);
    EXPECT_EQ(state->answer(), answers.text);
}

TEST_F(SearchTest, MissingKeyAnswersWithoutNetwork) {
    settings->setMode(AIMode::api);
    searchAndWait("Telekom");
    QSignalSpy answering(state.get(), &AppState::answeringChanged);
    state->ask();
    EXPECT_FALSE(state->answering());
    // Answering goes on and off again inside ask(), which is why nothing is awaited here.
    EXPECT_EQ(answering.count(), 2);
    EXPECT_EQ(state->answer(), std::string("Keine Antwort möglich (Für Antworten im API-Modus fehlt der Schlüssel.). "
                                           "Die Treffer unten passen am besten."));
    EXPECT_EQ(answers.openAICalls, 0);
    EXPECT_EQ(answers.localCalls, 0);
}

TEST_F(SearchTest, AnEditDropsTheAnswerAndEditingBackLetsItThrough) {
    searchAndWait("Telekom");
    answers.mode = FakeAnswers::Mode::hang;
    state->ask();
    state->search("Telekom R");
    EXPECT_FALSE(state->answer());
    // The backend may now return its text or, if it was stopped first, throw a cancellation; the
    // answer must stay empty either way.
    answers.release();
    ASSERT_TRUE(waitUntil([&] { return !state->answering(); }));
    EXPECT_FALSE(state->answer()) << "the late answer is dropped";

    // Asked again, edited and edited back (only surrounding spaces differ) before the answer,
    // which comes back as a queued call, arrives.
    answers.mode = FakeAnswers::Mode::answer;
    searchAndWait("Telekom");
    state->ask();
    // No events are processed between ask() and the last edit, so a queued answer cannot arrive
    // before the text is back to "Telekom".
    state->search("Telekom X");
    state->search(" Telekom ");
    ASSERT_TRUE(waitUntil([&] { return !state->answering(); }));
    EXPECT_EQ(state->answer(), answers.text);
    // Only a trailing space is added, so the trimmed text is unchanged and the answer still goes.
    state->search(" Telekom  ");
    EXPECT_FALSE(state->answer()) << "any keystroke clears a shown answer";
}

TEST_F(SearchTest, FailureTextsNeverShowTheKey) {
    searchAndWait("Telekom");
    answers.mode = FakeAnswers::Mode::fail;
    answers.error = AppError::timedOut();
    state->ask();
    ASSERT_TRUE(waitUntil([&] { return !state->answering(); }));
    EXPECT_EQ(state->answer(), std::string("Keine Antwort möglich (Zeitüberschreitung bei der Anfrage.). "
                                           "Die Treffer unten passen am besten."));

    const std::string key = "sk-geheim-123";
    const auto leaking = std::make_exception_ptr(AppError("OpenAI", 401, "Schlüssel " + key + " abgelehnt"));
    EXPECT_EQ(SearchSession::failureText(leaking, key).find(key), std::string::npos);
    // With an empty key there is nothing to compare against, so the token must be hidden by the
    // header's form alone.
    const auto header = std::make_exception_ptr(AppError("url", 7, "Authorization: Bearer xyz"));
    EXPECT_EQ(SearchSession::failureText(header, "").find("xyz"), std::string::npos);
    EXPECT_NE(SearchSession::failureText(std::make_exception_ptr(std::runtime_error("x")), "").find("fehlgeschlagen"),
              std::string::npos);
}

TEST_F(SearchTest, TheLocalModelIsLimited) {
    searchAndWait("Telekom");
    answers.mode = FakeAnswers::Mode::hang;
    state->ask();
    // The limit runs on this clock, not on the timers; advancing before anything sleeps on it
    // could leave the 44 s uncounted.
    clock.waitForSleepers(1);
    clock.advance(44s);
    settle(20ms);
    EXPECT_TRUE(state->answering());
    // This completes 45 s. The answer is never released, so only the limit can end it.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !state->answering(); }));
    EXPECT_EQ(state->answer(), std::string("Keine Antwort möglich (Zeitüberschreitung bei der Anfrage.). "
                                           "Die Treffer unten passen am besten."));
}

}  // namespace
}  // namespace fildor::testing
