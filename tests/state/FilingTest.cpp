// Filing with undo: real moves between two folders, the free-name rule, the recent list, the undo
// window, and undo that moves back only the very file that was filed.

#include <QSignalSpy>

#include "app/Filing.h"
#include "state/StateFixture.h"
#include "support/PdfFixture.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

void letter(const std::filesystem::path& file, const std::string& company = "Stadtwerke Beispiel GmbH") {
    std::filesystem::create_directories(file.parent_path());
    writePdf(file, {textPage({company, "Rechnung Nr. 4711", "Datum: 14.03.2025", "Betrag: 42,00 EUR"})});
}

TEST(FreeName, Table) {
    TemporaryFolder temp;
    temp.writeFile("voll/Name.pdf");
    temp.writeFile("voll/Name 2.pdf");
    temp.makeFolder("ordner/Name.pdf");
    temp.writeFile("gross/Name.PDF");
    struct Case {
        const char* what;
        const char* folder;
        std::string extension;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"free", "leer", "pdf", "Name.pdf"},
        {"taken twice", "voll", "pdf", "Name 3.pdf"},
        {"a folder holds the name", "ordner", "pdf", "Name 2.pdf"},
        {"capitals kept", "gross", "PDF", "Name 2.PDF"},
        {"no extension", "leer", "", "Name"},
    };
    temp.makeFolder("leer");
    for (const Case& c : cases)
        EXPECT_EQ(Filing::freeName(temp / c.folder, "Name", c.extension).filename().string(), c.expected) << c.what;
}

using FilingTest = StateFixture;

TEST_F(FilingTest, ConfirmMovesLearnsListsNotifiesAndRemovesTheItem) {
    make();
    const auto file = temp / "Eingang/scan0001.PDF";
    letter(file);
    const QUuid id = ready(file);
    const InboxItem before = *state->item(id);
    temp.writeFile("Ablage/Name.PDF");
    QSignalSpy undoable(state.get(), &AppState::undoableChanged);

    fileAndWait(id, "Name", archive());
    const auto target = archive() / "Name 2.PDF";
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(state->item(id)->status, ItemStatus::done(target.string()));
    ASSERT_EQ(state->recent().size(), 1u);
    const Filed& filed = state->recent().front();
    EXPECT_EQ(filed.name, "Name 2.PDF");
    EXPECT_EQ(filed.from, file);
    EXPECT_EQ(filed.url, target);
    EXPECT_EQ(filed.date, std::chrono::time_point_cast<std::chrono::milliseconds>(clock.now()));
    ASSERT_TRUE(state->undoable());
    EXPECT_EQ(undoable.count(), 1);
    ASSERT_EQ(notifier.count("filed"), 1u);
    EXPECT_EQ(notifier.posts.back().name, "Name 2.PDF");
    EXPECT_EQ(notifier.posts.back().folder, "Ablage");

    // Learned with the pipeline's first proposal and the final name, and indexed for search.
    EXPECT_TRUE(waitUntil([&] { return !store->searchCandidates("Stadtwerke").empty(); }));
    EXPECT_EQ(store->searchCandidates("Stadtwerke").front().path, target.string());
    const auto history = store->history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().folder, archive().string());
    EXPECT_EQ(store->previousNames("Name", 5), std::vector<std::string>{"Name 2"});
    EXPECT_FALSE(before.suggestions.empty());

    timers.advance(1100ms);
    EXPECT_NE(state->item(id), nullptr);
    timers.advance(100ms);
    EXPECT_EQ(state->item(id), nullptr);
}

TEST_F(FilingTest, TwoConfirmsMoveOnceAndAFiledItemIsNotConfirmedAgain) {
    make();
    const auto file = temp / "Eingang/a.pdf";
    letter(file);
    const QUuid id = ready(file);
    state->file(id, "Eins", archive());
    state->file(id, "Zwei", archive());
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status.kind() == ItemStatus::Kind::done; }));
    // During the time before removal a new file lies at the old path.
    letter(file, "Andere Firma AG");
    state->file(id, "Drei", archive());
    settle();
    EXPECT_EQ(mover.moves, 1);
    EXPECT_TRUE(std::filesystem::exists(archive() / "Eins.pdf"));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(state->recent().size(), 1u);
}

TEST_F(FilingTest, ATargetThatAppearsJustBeforeTheMoveFailsTheItemAndKeepsBothFiles) {
    make();
    const auto file = temp / "Eingang/a.pdf";
    letter(file);
    const QUuid id = ready(file);
    mover.beforeMove = [](const std::filesystem::path& to) { writeFile(to, "fremd"); };
    fileAndWait(id, "Ziel", archive());
    EXPECT_EQ(state->item(id)->status, ItemStatus::failed("Am Ziel liegt bereits eine Datei."));
    EXPECT_EQ(readFile(archive() / "Ziel.pdf"), "fremd");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(state->recent().empty());

    mover.beforeMove = nullptr;
    fileAndWait(id, "Ziel", archive());
    EXPECT_TRUE(std::filesystem::exists(archive() / "Ziel 2.pdf")) << "confirmed again after the failure";
}

TEST_F(FilingTest, ALateReportAfterConfirmNeitherTurnsTheItemBackNorNotifies) {
    // The pipeline's text extraction waits until the test lets it go.
    std::mutex mutex;
    std::condition_variable_any changed;
    bool reading = false, release = false;
    Pipeline::Options pipelineOptions;
    pipelineOptions.text = [&](const std::filesystem::path&) {
        std::unique_lock lock(mutex);
        reading = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        return std::string("Stadtwerke Beispiel GmbH Rechnung Datum: 14.03.2025");
    };
    make({}, std::move(pipelineOptions));
    const auto file = temp / "Eingang/spaet.pdf";
    letter(file);
    state->ingest(file);
    const QUuid id = state->items().front().id;
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reading; });
    }
    fileAndWait(id, "Frueh", archive());
    ASSERT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
    {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    settle(200ms);
    EXPECT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
    EXPECT_EQ(notifier.count("ready"), 0u);
}

class UndoTest : public StateFixture {
protected:
    // Files `count` letters from the scan folder into the archive, one after another.
    std::vector<QUuid> fileLetters(int count) {
        std::vector<QUuid> ids;
        for (int n = 1; n <= count; ++n) {
            const auto file = scan() / ("brief" + std::to_string(n) + ".pdf");
            letter(file);
            const QUuid id = ready(file);
            fileAndWait(id, "Brief " + std::to_string(n), archive());
            ids.push_back(id);
        }
        return ids;
    }
};

TEST_F(UndoTest, SixFilingsKeepFiveNewestFirst) {
    make();
    fileLetters(6);
    ASSERT_EQ(state->recent().size(), 5u);
    EXPECT_EQ(state->recent().front().name, "Brief 6.pdf");
    EXPECT_EQ(state->recent().back().name, "Brief 2.pdf");
}

TEST_F(UndoTest, TheWindowIsReplacedByTheNextFilingAndExpires) {
    make();
    fileLetters(1);
    timers.advance(6s);
    ASSERT_TRUE(state->undoable());
    fileLetters(2);  // "Brief 1 2" and "Brief 2"
    timers.advance(6s);
    ASSERT_TRUE(state->undoable()) << "the second filing started a new window";
    EXPECT_EQ(state->undoable()->name, "Brief 2.pdf");
    timers.advance(4s);
    EXPECT_FALSE(state->undoable());
    state->undo();
    settle();
    EXPECT_TRUE(std::filesystem::exists(archive() / "Brief 2.pdf")) << "nothing undone after the window";
}

TEST_F(UndoTest, UndoRestoresUnderAFreeNameTakesItInAndTheIndexFollows) {
    make();
    fileLetters(1);
    const auto original = scan() / "brief1.pdf";
    temp.writeFile("Scans/brief1.pdf", "neu");  // the former name is taken meanwhile
    state->undo();
    EXPECT_FALSE(state->undoable());
    EXPECT_TRUE(state->recent().empty());
    const auto restored = scan() / "brief1 2.pdf";
    ASSERT_TRUE(waitUntil([&] { return itemFor(restored) != nullptr; }));
    EXPECT_FALSE(std::filesystem::exists(archive() / "Brief 1.pdf"));
    EXPECT_EQ(readFile(original), "neu");
    EXPECT_TRUE(waitUntil([&] {
        const auto found = store->searchCandidates("Stadtwerke");
        return found.size() == 1 && found.front().path == restored.string();
    })) << "search never shows a path that no longer exists";
}

TEST_F(UndoTest, UndoAfterTheFiledFileWasReplacedMovesNothing) {
    make();
    fileLetters(1);
    const auto filed = archive() / "Brief 1.pdf";
    std::filesystem::remove(filed);
    writeFile(filed, "ein anderes Dokument");
    QSignalSpy message(state.get(), &AppState::messageChanged);
    state->undo();
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), AppState::kUndoFailed);
    EXPECT_EQ(message.count(), 1);
    EXPECT_EQ(readFile(filed), "ein anderes Dokument");
    EXPECT_FALSE(std::filesystem::exists(scan() / "brief1.pdf"));
    EXPECT_TRUE(state->recent().empty());
    EXPECT_FALSE(state->undoable());
}

TEST_F(FilingTest, DiscardStopsTheWorkAndSetFolderAddsAHandChosenFolder) {
    make();
    const auto file = temp / "Eingang/a.pdf";
    letter(file);
    const QUuid id = ready(file);
    state->setFolder(id, "/Zeug");
    const InboxItem* item = state->item(id);
    EXPECT_EQ(item->chosenFolder, std::filesystem::path("/Zeug"));
    ASSERT_FALSE(item->folders.empty());
    EXPECT_EQ(item->folders.front().breadcrumb, (std::vector<std::string>{"/", "Zeug"}));
    EXPECT_EQ(item->folders.front().score, 1.0);
    const auto count = item->folders.size();
    state->setFolder(id, "/Zeug");
    EXPECT_EQ(state->item(id)->folders.size(), count);

    state->discard(id);
    EXPECT_EQ(state->item(id), nullptr);
    EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace fildor::testing
