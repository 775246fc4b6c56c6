// The earlier final names for the review card's completions: read from the store off the main
// thread and answered on it; a read overtaken before it began never answers, and the state's end
// takes its reads with it, so that the store may go right after.

#include <chrono>
#include <thread>

#include "state/StateFixture.h"
#include "support/HoldingClock.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

class EarlierNamesTest : public StateFixture {
protected:
    void filed(const std::string& name) {
        clock.advance(1s);
        store->recordFiling("Stadtwerke", "Rechnung", (archive() / "Strom").string(), name, name);
    }
};

TEST_F(EarlierNamesTest, AnsweredOnTheMainThreadNewestFirst) {
    store = std::make_unique<Store>(temp / "names.sqlite", clock);
    make();
    filed("Rechnung Telekom Mai");
    filed("Rente Bescheid");
    filed("Rechnung Stadtwerke April");
    std::optional<std::vector<std::string>> answer;
    std::thread::id answeredOn;
    state->previousNames("Rech", 5, [&](std::vector<std::string> names) {
        answer = std::move(names);
        answeredOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, (std::vector<std::string>{"Rechnung Stadtwerke April", "Rechnung Telekom Mai"}));
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
}

// The reads wait inside the store, behind a write held there.
TEST_F(EarlierNamesTest, AReadOvertakenBeforeItBeganNeverAnswersAndTheEndTakesTheReadsWithIt) {
    HoldingClock held;
    store = std::make_unique<Store>(temp / "held.sqlite", held);
    make();
    filed("Rechnung Telekom Mai");
    held.hold();
    std::thread writer([&] { store->recordFiling("Telekom", "Rechnung", "/D/Telefon", "Telekom", "Telekom"); });
    held.awaitInside();

    std::vector<std::string> answers;
    const auto answer = [&](const char* prefix) {
        return state->previousNames(prefix, 5, [&answers, prefix](std::vector<std::string>) { answers.push_back(prefix); });
    };
    answer("Re");
    answer("Rec")->cancel();
    answer("Rech");
    held.release();
    writer.join();
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"Re", "Rech"}));

    // The state ends while a read waits inside the store: its end takes the read with it.
    held.hold();
    writer = std::thread([&] { store->recordFiling("Telekom", "Rechnung", "/D/Telefon", "Telekom", "Telekom"); });
    held.awaitInside();
    answer("Re");
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        held.release();
    });
    state.reset();
    release.join();
    writer.join();
    store.reset();
    settle();
}

}  // namespace
}  // namespace fildor::testing
