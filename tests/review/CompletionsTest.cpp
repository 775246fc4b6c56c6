// Name completions: the rule as a table, then the card reading earlier names from a real store.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "review/CardFixture.h"
#include "support/HoldingClock.h"
#include "ui/review/NameField.h"
#include "ui/review/NameCompletions.h"

namespace fildor::testing {
namespace {

TEST(NameCompletions, Rule) {
    struct Case {
        const char* what;
        const char* name;
        std::vector<std::string> earlier;
        std::vector<std::string> suggestions;
        std::vector<std::string> keywords;
        std::vector<QString> expected;
    };
    const std::vector<Case> cases{
        {"empty name: first three of proposals, then keywords", "", {"Ignoriert"}, {"Rechnung", "Mahnung"},
         {"Strom", "Gas"}, texts({"Rechnung", "Mahnung", "Strom"})},
        {"one character: no earlier names, either case", "r", {"rot"}, {"Rechnung", "Abschlag", "rabatt"}, {"Rente"},
         texts({"Rechnung", "rabatt", "Rente"})},
        {"two characters: earlier names first", "Re", {"Rechnung Telekom", "Rente 2024"}, {"Rechnung"}, {"Reise"},
         texts({"Rechnung Telekom", "Rente 2024", "Rechnung"})},
        {"exact equal dropped, case differing kept", "Rechnung", {"Rechnung", "rechnung"}, {"RECHNUNG"}, {},
         texts({"rechnung", "RECHNUNG"})},
        {"duplicates kept once", "Ab", {"Abschlag"}, {"Abschlag", "Abschlag 2"}, {"Abschlag"},
         texts({"Abschlag", "Abschlag 2"})},
        {"at most three", "A", {}, {"A1", "A2", "A3", "A4"}, {"A5"}, texts({"A1", "A2", "A3"})},
        {"no match", "Zz", {"Rechnung"}, {"Mahnung"}, {}, {}},
        {"umlauts in either case", "ÄR", {"Ärger mit Amt"}, {}, {}, texts({"Ärger mit Amt"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(namecompletions::compute(QString::fromUtf8(c.name), c.earlier, c.suggestions, c.keywords),
                  c.expected)
            << c.what;
    }
}

using CardCompletions = CardFixture;

TEST_F(CardCompletions, EarlierNamesFromTheStoreWhileTyping) {
    earlierName("Rechnung Telekom Mai");
    earlierName("Rechnung Stadtwerke April");
    earlierName("Rente Bescheid");
    earlierName("50% Rabatt Gutschein");
    InboxItem item = readyItem("");
    item.suggestions = {"Rechnung Stadtwerke März"};
    item.fields.schlagworte = {"Rechnungskorrektur"};
    const QUuid id = backend.add(item);
    ReviewCard* view = card(id);

    // Empty: the proposals and keywords, the store is not asked.
    EXPECT_EQ(view->completions(), texts({"Rechnung Stadtwerke März", "Rechnungskorrektur"}));

    ASSERT_TRUE(settles(*view, [&] { QTest::keyClicks(view->view()->nameField(), "R"); }));
    EXPECT_EQ(view->completions(), texts({"Rechnung Stadtwerke März", "Rechnungskorrektur"})) << "one letter: no store";

    ASSERT_TRUE(settles(*view, [&] { QTest::keyClicks(view->view()->nameField(), "e"); }));
    EXPECT_EQ(view->completions(), texts({"Rente Bescheid", "Rechnung Stadtwerke April", "Rechnung Telekom Mai"}))
        << "newest first, at most three";

    ASSERT_TRUE(settles(*view, [&] { QTest::keyClicks(view->view()->nameField(), "chnung S"); }));
    EXPECT_EQ(view->completions(), texts({"Rechnung Stadtwerke April", "Rechnung Stadtwerke März"}));

    // "%" and "_" are no wildcards for the completions.
    view->view()->nameField()->setText(QStringLiteral("5_"));
    ASSERT_TRUE(settles(*view, [&] { QTest::keyClicks(view->view()->nameField(), "%"); }));
    EXPECT_TRUE(view->completions().empty());
}

// The card's look-ups of earlier names wait inside the store, behind a write held there. The card
// goes without waiting for them; its back end goes while they still wait and takes them with it, so
// that the store may go right after.
TEST_F(CardCompletions, GoesAtOnceWhileItsLookupsWaitInsideTheStoreThatGoesRightAfter) {
    HoldingClock held;
    auto busy = std::make_unique<Store>(temp / "busy.sqlite", held);
    for (const char* name : {"Rechnung Telekom Mai", "Rechnung Stadtwerke April", "Rente Bescheid"})
        busy->recordFiling("Stadtwerke", "Rechnung", "/home/anna/Dokumente/Wohnung/Strom", name, name);
    auto busyBackend = std::make_unique<FakeReviewBackend>(*busy);
    const QUuid id = busyBackend->add(readyItem(""));

    held.hold();
    std::thread writer([&] { busy->recordFiling("Telekom", "Rechnung", "/D/Telefon", "Telekom", "Telekom"); });
    held.awaitInside();

    auto* view = new ReviewCard(*busyBackend, *speech, id, window.get());
    column->addWidget(view);
    view->show();
    for (const char* typed : {"Re", "c", "h", "n"}) QTest::keyClicks(view->view()->nameField(), typed);
    delete view;
    EXPECT_EQ(held.inside(), 1) << "the card waited for the store";

    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held.release();
    });
    busyBackend.reset();
    release.join();
    writer.join();
    busy.reset();
    // Nothing of the card or its look-ups is left to run against the store that is gone.
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
}

}  // namespace
}  // namespace fildor::testing
