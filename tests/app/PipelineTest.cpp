/*
 * Drives whole pipeline runs with a real index, database and PDF, while FakeBackends stands in for
 * the models. A run reports reading, then analyzing with a first proposal from the rules, then
 * ready with the final one; cancelling or an exception cuts this short. Reports collects the
 * updates so that tests can check their order and content after the run. Tests that need a run to
 * stop at a certain point block it in the text hook or in a hanging back end, and wait for that
 * point before they act.
 */
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeBackends.h"
#include "app/Pipeline.h"
#include "core/RuleExtractor.h"
#include "core/TextExtractor.h"
#include "support/Dates.h"
#include "support/FakeClock.h"
#include "support/PdfFixture.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::FakeBackends;
using testing::Outcome;
using testing::TemporaryFolder;

// Collects the reports of runs, from whichever thread they come.
class Reports {
public:
    // The returned function keeps a pointer to this object, so a Reports must outlive the run it
    // listens to.
    Pipeline::UpdateHandler handler() {
        return [this](const PipelineUpdate& update) {
            std::lock_guard lock(mutex_);
            updates_.push_back(update);
        };
    }
    // Returns a copy made under the lock, so a caller can walk through it while a run on another
    // thread is still adding reports.
    std::vector<PipelineUpdate> all() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }
    // Goes through all() and takes no lock itself; std::mutex is not recursive, so locking here as
    // well would block for good.
    std::vector<ItemStatus> statuses() const {
        std::vector<ItemStatus> result;
        for (const auto& update : all()) result.push_back(update.status);
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PipelineUpdate> updates_;
};

std::vector<std::string> paths(const std::vector<FolderCandidate>& candidates) {
    std::vector<std::string> result;
    for (const auto& candidate : candidates) result.push_back(candidate.id());
    return result;
}

const std::vector<std::string> kLetter{"Telekom Deutschland GmbH", "Landgrabenweg 151, 53227 Bonn",
                                       "Rechnung Telekom vom 05.03.2025", "Kundennummer: 123456789",
                                       "Fragen? service@telekom.de", "Rechnungsbetrag: 39,95 EUR"};

// Real folders below a root, a real index and database, a letter as a PDF with a text layer.
class PipelineRun : public ::testing::Test {
protected:
    PipelineRun() : clock(std::chrono::system_clock::time_point(testing::localDate(2025, 6, 1))), index({}, clock) {
        // Both names start with a date such as 2024-01-10, which gives this folder a naming style
        // that a run can take over. They also serve as the examples a model is shown.
        temp.writeFile("root/Telekom/2024-01-10 Telekom Rechnung.pdf");
        temp.writeFile("root/Telekom/2024-02-10 Telekom Rechnung.pdf");
        temp.writeFile("root/Urlaub/Strand.jpg");
        temp.makeFolder("root/Steuern");
        letter = temp / "scan/brief.pdf";
        std::filesystem::create_directories(letter.parent_path());
        testing::writePdf(letter, {testing::textPage(kLetter)});
    }

    // Without this call the index has no roots, so a run ranks no folders and names the file by
    // the configured scheme. It has to come before the run starts.
    void indexRoot() {
        index.setRoots({(temp / "root").string()});
        index.rebuildNow();
    }

    // Passing nullptr ranks without sentence embeddings. The options point to the fixture's clock,
    // so dates and ages follow the fake time.
    Pipeline::Options options(const SentenceEmbedding* embedding = &SentenceEmbedding::standard()) {
        Pipeline::Options result;
        result.limits.clock = &clock;
        result.embedding = embedding;
        return result;
    }

    TemporaryFolder temp;
    testing::FakeClock clock;
    FolderIndex index;
    Store store{temp / "fildor.sqlite", clock};
    FakeBackends backends;
    std::filesystem::path letter;
    Reports reports;
};

TEST_F(PipelineRun, RulesOnlyRunReportsThreeTimes) {
    indexRoot();
    // Differs from the Telekom folder's style on purpose: date last and written as dd.MM.yyyy. A
    // name starting with "2025-03-05 " therefore shows that the folder's style won.
    NamingScheme scheme;
    scheme.parts = {NamePart::firma, NamePart::typ, NamePart::datum};
    scheme.dateFormat = "dd.MM.yyyy";
    Pipeline pipeline(index, store, backends, options());
    pipeline.process(letter, PipelineConfig{.engine = "rules", .scheme = scheme}, reports.handler());

    // process returns after its last report, so nothing has to be waited for here; start is the
    // variant that needs wait.
    const auto updates = reports.all();
    ASSERT_EQ(reports.statuses(),
              (std::vector<ItemStatus>{ItemStatus::reading(), ItemStatus::analyzing(), ItemStatus::ready()}));
    EXPECT_EQ(updates[0], PipelineUpdate{.status = ItemStatus::reading()});

    // The expected text and fields come from the same extractors and the same clock that the run
    // uses, so this test checks the flow of values and not the quality of the extraction.
    const std::string text = TextExtractor::extract(letter).text;
    const DocFields rules = RuleExtractor::extract(text, clock.now());
    ASSERT_EQ(rules.firma.empty(), false);
    // With the rules engine no model adds anything, so the ready report repeats the content of the
    // analyzing one.
    for (const auto& update : {updates[1], updates[2]}) {
        SCOPED_TRACE(update.status.label());
        EXPECT_EQ(update.text, text);
        EXPECT_EQ(update.fields, rules);
        EXPECT_EQ(update.source, AnalyzerSource::rules);
        EXPECT_FALSE(update.note);
        ASSERT_TRUE(update.folders && !update.folders->empty());
        EXPECT_EQ(update.folders->front().id(), (temp / "root/Telekom").string());
        EXPECT_LE(update.folders->size(), 5u);
        // The top folder's style: the date first, as "2025-03-05".
        ASSERT_TRUE(update.suggestions);
        ASSERT_EQ(update.suggestions->size(), 1u);
        // rfind with position 0 looks at the start alone, which makes this a prefix test.
        EXPECT_EQ(update.suggestions->front().rfind("2025-03-05 ", 0), 0u) << update.suggestions->front();
        ASSERT_TRUE(update.emails);
        EXPECT_EQ(*update.emails, (std::vector<std::string>{"service@telekom.de"}));
    }
    EXPECT_TRUE(backends.calls().empty());
}

TEST_F(PipelineRun, ModelFieldsAreMergedRankedAgainAndNamed) {
    indexRoot();
    backends.localOutcome = Outcome::ok;
    backends.nameTheBackEnd = false;
    backends.answer.typ = "Rechnung";
    backends.answer.betreff = "Mobilfunk";
    backends.answer.schlagworte = {"Steuern"};
    // "Telekom/Rechnung" turns into "Telekom-Rechnung" once the slash is replaced, and so equals
    // the second proposal. Three proposals thus leave two names.
    backends.answer.namensvorschlaege = {"Telekom/Rechnung", "Telekom-Rechnung", "Telekom Rechnung"};
    // Recorded under the firma that the rules find, because the model's answer leaves firma empty
    // and the merged fields fall back to that value.
    store.recordRecipient(RuleExtractor::extract(TextExtractor::extract(letter).text, clock.now()).firma,
                          "rechnung@telekom.de");
    Pipeline pipeline(index, store, backends, options(nullptr));
    pipeline.process(letter, PipelineConfig{}, reports.handler());

    const auto updates = reports.all();
    ASSERT_EQ(updates.size(), 3u);
    const PipelineUpdate& last = updates[2];
    EXPECT_EQ(last.source, AnalyzerSource::mlx);
    ASSERT_TRUE(last.fields);
    EXPECT_EQ(last.fields->firma, updates[1].fields->firma);  // the rules fill the empty firma
    EXPECT_EQ(last.fields->betreff, "Mobilfunk");
    EXPECT_EQ(last.fields->datum, updates[1].fields->datum);
    // The rendered name first, then each proposal sanitised, without repeats.
    ASSERT_TRUE(last.suggestions);
    // Taken from the result itself, so the test fixes the position of the rendered name but not
    // its wording.
    const std::string rendered = last.suggestions->front();
    EXPECT_EQ(*last.suggestions, (std::vector<std::string>{rendered, "Telekom-Rechnung", "Telekom Rechnung"}));
    auto examples = backends.lastExamples();
    std::sort(examples.begin(), examples.end());  // directory order
    EXPECT_EQ(examples, (std::vector<std::string>{"2024-01-10 Telekom Rechnung", "2024-02-10 Telekom Rechnung"}));
    // The model word "Steuern" lifts the folder of that name in the second ranking only.
    const auto first = paths(*updates[1].folders);
    const auto second = paths(*last.folders);
    const std::string steuern = (temp / "root/Steuern").string();
    // A folder missing from the list gets the list's size as its place. The comparison below
    // therefore also holds if Steuern was not in the first ranking at all.
    const auto place = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), steuern) - list.begin();
    };
    EXPECT_LT(place(second), place(first));
    // The learned address comes before the one read from the letter.
    EXPECT_EQ(*last.emails, (std::vector<std::string>{"rechnung@telekom.de", "service@telekom.de"}));
}

TEST_F(PipelineRun, EmptyTextSkipsTheAnalysis) {
    // Text of nothing but white space must be treated like no text at all.
    for (const std::string& text : {std::string(), std::string(" \n\t\n")}) {
        Reports local;
        // The back end would answer if asked, so the empty call list at the end shows that it was
        // skipped and not merely that it failed.
        backends.localOutcome = Outcome::ok;
        Pipeline::Options withText = options();
        // The hook replaces reading the file, so the content of the letter plays no part here.
        withText.text = [text](const std::filesystem::path&) { return text; };
        Pipeline pipeline(index, store, backends, withText);
        NamingScheme scheme;
        scheme.prefix = "Scan ";
        pipeline.process(letter, PipelineConfig{.scheme = scheme}, local.handler());
        const auto updates = local.all();
        ASSERT_EQ(updates.size(), 3u);
        EXPECT_EQ(updates[2].text, text);
        EXPECT_EQ(updates[2].source, AnalyzerSource::rules);
        EXPECT_EQ(updates[2].fields, updates[1].fields);
        // No root folders: nothing ranked, the configured scheme renders.
        EXPECT_EQ(updates[2].folders, std::vector<FolderCandidate>{});
        ASSERT_EQ(updates[2].suggestions->size(), 1u);
        EXPECT_EQ(updates[2].suggestions->front().rfind("Scan ", 0), 0u);
    }
    EXPECT_TRUE(backends.calls().empty());
}

TEST_F(PipelineRun, TextKeepsItsWhiteSpaceAndAnUnreadableFileGivesRules) {
    Pipeline::Options padded = options();
    padded.text = [](const std::filesystem::path&) { return std::string("  \nRechnung der Telekom\n "); };
    Pipeline pipeline(index, store, backends, padded);
    pipeline.process(letter, PipelineConfig{}, reports.handler());
    // The reading report is left out because it is sent before the text is known and carries none.
    for (const auto& update : reports.all()) {
        if (update.status != ItemStatus::reading()) {
            EXPECT_EQ(update.text, "  \nRechnung der Telekom\n ");
        }
    }

    Reports broken;
    // Not a PDF despite its extension. The run does not fail: it reports an empty text and ends
    // with the rules as source.
    temp.writeFile("scan/kaputt.pdf", "kein PDF");
    Pipeline real(index, store, backends, options());
    real.process(temp / "scan/kaputt.pdf", PipelineConfig{}, broken.handler());
    ASSERT_EQ(broken.all().size(), 3u);
    EXPECT_EQ(broken.all()[2].text, "");
    EXPECT_EQ(broken.all()[2].source, AnalyzerSource::rules);
}

TEST_F(PipelineRun, CancelledDuringExtractionReportsOnlyReading) {
    // The mutex guards both flags. extracting tells the test that the run is inside the hook;
    // release lets the hook return.
    std::mutex mutex;
    std::condition_variable changed;
    bool extracting = false, release = false;
    Pipeline::Options blocking = options();
    blocking.text = [&](const std::filesystem::path&) {
        std::unique_lock lock(mutex);
        extracting = true;
        changed.notify_all();
        // Waiting gives the mutex back, so the test can take it to set release. The predicate also
        // covers a notification that arrives before the wait.
        changed.wait(lock, [&] { return release; });
        return std::string("Rechnung Telekom");
    };
    Pipeline pipeline(index, store, backends, blocking);
    auto run = pipeline.start(letter, PipelineConfig{}, reports.handler());
    {
        std::unique_lock lock(mutex);
        // Holds the test until extraction has begun; cancelling earlier could end the run before
        // its reading report.
        changed.wait(lock, [&] { return extracting; });
    }
    // Cancelling must come before release is set, or the run could go on to the analysis first.
    run->cancel();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // The hook refers to local variables of this test, so the run has to be over before they go
    // out of scope.
    run->wait();
    // The hook still returns a text after the cancel, but the run drops it and sends neither a
    // proposal nor a failure.
    EXPECT_EQ(reports.statuses(), std::vector<ItemStatus>{ItemStatus::reading()});
    EXPECT_TRUE(backends.calls().empty());
}

TEST_F(PipelineRun, ARunThatThrowsEndsWithAFailureReport) {
    struct Case {
        const char* name;
        std::function<std::string()> read;
        std::string message;
    };
    // The three rows need different handling: AppError carries a description that goes into
    // parentheses, bad_alloc gives the plain sentence, and an int has no std::exception base, so a
    // handler for that type would miss it.
    const std::vector<Case> cases{
        {"error with a description",
         [] () -> std::string { throw AppError("test", 1, "Der Datenträger antwortet nicht."); },
         "Das Dokument konnte nicht verarbeitet werden (Der Datenträger antwortet nicht.)."},
        {"memory runs out", [] () -> std::string { throw std::bad_alloc(); },
         "Das Dokument konnte nicht verarbeitet werden."},
        {"anything else", [] () -> std::string { throw 7; }, "Das Dokument konnte nicht verarbeitet werden."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Pipeline::Options throwing = options();
        // row is captured by reference, which holds because the run is awaited within the same
        // pass of the loop.
        throwing.text = [&](const std::filesystem::path&) { return row.read(); };
        Pipeline pipeline(index, store, backends, throwing);
        Reports failing;
        pipeline.start(letter, PipelineConfig{}, failing.handler())->wait();
        EXPECT_EQ(failing.statuses(), (std::vector<ItemStatus>{ItemStatus::reading(), ItemStatus::failed(row.message)}));
        // Comparing the whole update shows that a failure carries its status and nothing else,
        // neither text nor fields.
        EXPECT_EQ(failing.all().back(), PipelineUpdate{.status = ItemStatus::failed(row.message)});
    }
}

TEST_F(PipelineRun, CancelledDuringAnalysisEndsAfterTheFirstProposal) {
    indexRoot();
    backends.localOutcome = Outcome::hang;
    backends.running = true;
    // The server is up and would answer. That calls() lists just "local" shows that a cancelled
    // run does not move on to the next back end.
    backends.serverOutcome = Outcome::ok;
    Pipeline pipeline(index, store, backends, options());
    auto run = pipeline.start(letter, PipelineConfig{}, reports.handler());
    // Without this the cancel could arrive before the analysis, and the analyzing report or the
    // call to the back end might be missing.
    backends.waitUntilHanging();
    run->cancel();
    run->wait();
    EXPECT_EQ(reports.statuses(), (std::vector<ItemStatus>{ItemStatus::reading(), ItemStatus::analyzing()}));
    EXPECT_EQ(backends.calls(), std::vector<std::string>{"local"});
}

TEST_F(PipelineRun, RunsProceedSideBySideWhileOneWaitsForAModel) {
    backends.localOutcome = Outcome::hang;
    Pipeline pipeline(index, store, backends, options());
    Reports waiting;
    auto slow = pipeline.start(letter, PipelineConfig{}, waiting.handler());
    backends.waitUntilHanging();
    auto quick = pipeline.start(letter, PipelineConfig{.engine = "rules"}, reports.handler());
    // If runs were handled one after another, this would never return, since the first run hangs
    // until release is called further down.
    quick->wait();
    EXPECT_EQ(reports.statuses().size(), 3u);
    EXPECT_FALSE(slow->finished());
    // Must come before waiting for the slow run, which cannot finish while its back end hangs.
    // Once let go, the model's answer is used, as the source mlx shows.
    backends.release();
    slow->wait();
    ASSERT_EQ(waiting.all().size(), 3u);
    EXPECT_EQ(waiting.all()[2].source, AnalyzerSource::mlx);
}

}  // namespace
}  // namespace fildor
