// Filing with undo: real moves between two folders, the free-name rule, the recent list, the undo
// window, and undo that moves back only the very file that was filed.

#include <linux/capability.h>
#include <sys/stat.h>

#include <QSignalSpy>

#include "core/DocumentEnd.h"
#include "app/FileWriters.h"
#include "app/Filing.h"
#include "platform/SafeFileMover.h"
#include "state/StateFixture.h"
#include "support/FuseMount.h"
#include "support/OtherFileSystem.h"
#include "support/PdfFixture.h"
#include "support/StallingWriter.h"
#include "support/WithoutCapability.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

void letter(const std::filesystem::path& file, const std::string& company = "Stadtwerke Beispiel GmbH") {
    std::filesystem::create_directories(file.parent_path());
    writePdf(file, {textPage({company, "Rechnung Nr. 4711", "Datum: 14.03.2025", "Betrag: 42,00 EUR"})});
}

// The pipeline's text extraction, held until the test lets it go.
class HeldReading {
public:
    Pipeline::Options options() {
        Pipeline::Options options;
        options.text = [this](const std::filesystem::path&) {
            std::unique_lock lock(mutex_);
            reading_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            return std::string("Stadtwerke Beispiel GmbH Rechnung Datum: 14.03.2025");
        };
        return options;
    }
    void waitUntilReading() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reading_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool reading_ = false, released_ = false;
};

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

class FilingTest : public StateFixture {
protected:
    std::size_t itemsAt(const std::filesystem::path& file) const {
        return static_cast<std::size_t>(std::count_if(state->items().begin(), state->items().end(),
                                                      [&](const InboxItem& item) { return item.url == file; }));
    }

    // A member, not a test's local: the intake job may still be on its way out of the held reading
    // when a test ends, and the state (which ends that job) goes only after the test.
    HeldReading held;

    // A scanner that no lease can see (another account's, or one writing through FUSE) stalls after
    // 60 % of a letter at `file`. However long it stalls, the part is not taken in; once the rest is
    // there, the whole letter is, and it is filed whole. Needs a started state; `report` passes a
    // change of the file on to it.
    void stalledScanIsTakenInAndFiledOnlyWhole(const std::filesystem::path& file, std::optional<uid_t> owner) {
        const std::string whole = pdfBytes(
            {textPage({"Praxis Dr. Hausarzt", "Rechnung Nr. 4711", "Datum: 14.03.2025", "Betrag: 42,00 EUR"})});
        const std::string part = whole.substr(0, whole.size() * 6 / 10);
        std::optional<StallingWriter> writer(std::in_place, file, part, owner);
        ASSERT_EQ(writersOf(file), FileWriters::unknown) << "no lease sees this writer";
        auto report = [&] {
            watchers.current->report({file.string()});
            drainScanWatch();
        };

        report();
        for (int reading = 2; reading < AppTimings{}.settleReadings; ++reading) {
            timers.advance(1s);
            ASSERT_TRUE(waitUntil([&] { return timers.pending() > 0 || !state->items().empty(); }));
            ASSERT_TRUE(state->items().empty()) << "taken in cut short at reading " << reading;
        }
        // The readings give up; the rest coming brings the file back.
        timers.advance(1s);
        writer->finish(whole.substr(part.size()));
        writer.reset();
        report();
        ASSERT_TRUE(waitUntil([&] {
            if (timers.pending() > 0) timers.advance(1s);
            return itemFor(file) != nullptr;
        }, kWorkLimit));
        ASSERT_EQ(state->items().size(), 1u);
        const QUuid id = itemFor(file)->id;
        EXPECT_EQ(state->item(id)->identity->size, static_cast<off_t>(whole.size()));
        ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }, kWorkLimit));
        EXPECT_NE(state->item(id)->text.find("Praxis Dr. Hausarzt"), std::string::npos);

        clock.advance(AppTimings{}.quietBeforeMove);
        fileAndWait(id, "Arztbrief", archive());
        EXPECT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
        EXPECT_EQ(readFile(archive() / "Arztbrief.pdf"), whole);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
};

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
    ASSERT_TRUE(waitUntil([&] { return !store->searchCandidates("Stadtwerke").empty(); }));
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
    make({}, held.options());
    const auto file = temp / "Eingang/spaet.pdf";
    letter(file);
    ingest(file);
    const QUuid id = state->items().front().id;
    held.waitUntilReading();
    fileAndWait(id, "Frueh", archive());
    ASSERT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
    held.release();
    settle(200ms);
    EXPECT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
    EXPECT_EQ(notifier.count("ready"), 0u);
}

// What lies at the item's path when it is confirmed decides: only the very file that was analysed
// is moved; another regular file there (also the same one changed) gets a card of its own.
TEST_F(FilingTest, OnlyTheFileThatWasAnalysedIsFiled) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file)> change;
        const char* failure;  // null: filed
        bool takenInAgain;
        // What the card of the file read again says.
        const char* note = AppState::kReadAgain;
    };
    const std::vector<Case> cases{
        {"the same file", [](const std::filesystem::path&) {}, nullptr, false},
        {"the same file changed",
         [](const std::filesystem::path& file) { std::ofstream(file, std::ios::app) << "\n% Nachtrag"; },
         Filing::kReplaced, true, AppState::kReadChanged},
        {"another file", [](const std::filesystem::path& file) {
             // The old file is kept elsewhere, so that the new one cannot get its inode number.
             const std::string kept = "alt-" + file.parent_path().filename().string() + ".pdf";
             std::filesystem::rename(file, file.parent_path().parent_path() / kept);
             letter(file, "Andere Firma AG");
         }, Filing::kReplaced, true},
        {"a folder", [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }, Filing::kNotRegular, false},
        {"a symbolic link", [&](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             const auto elsewhere = file.parent_path() / "woanders" / "brief.pdf";
             letter(elsewhere);
             std::filesystem::create_symlink(elsewhere, file);
         }, Filing::kNotRegular, false},
        {"a pipe", [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }, Filing::kNotRegular, false},
        {"nothing", [](const std::filesystem::path& file) { std::filesystem::remove(file); }, Filing::kGone, false},
    };
    make();
    int n = 0;
    for (const Case& c : cases) {
        const auto folder = temp / ("Eingang" + std::to_string(++n));
        const auto file = folder / "scan.pdf";
        const auto target = archive() / std::to_string(n);
        std::filesystem::create_directories(target);
        letter(file);
        const QUuid id = ready(file);
        c.change(file);
        struct stat before {};
        const bool somethingThere = ::lstat(file.c_str(), &before) == 0;

        fileAndWait(id, "Rechnung", target);
        const InboxItem* item = state->item(id);
        ASSERT_NE(item, nullptr) << c.what;
        if (!c.failure) {
            EXPECT_EQ(item->status.kind(), ItemStatus::Kind::done) << c.what;
            EXPECT_TRUE(std::filesystem::exists(target / "Rechnung.pdf")) << c.what;
            EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
            continue;
        }
        EXPECT_EQ(item->status, ItemStatus::failed(c.failure)) << c.what;
        EXPECT_TRUE(std::filesystem::is_empty(target)) << c.what << ": nothing moved";
        struct stat after {};
        EXPECT_EQ(::lstat(file.c_str(), &after) == 0, somethingThere) << c.what;
        if (somethingThere) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": left where it was";
        }

        // Another regular file is a new document: read as a new scan is (it settles after a
        // second), then analysed afresh on a card that takes the old one's place and says why.
        EXPECT_EQ(itemsAt(file), 1u) << c.what << ": nothing taken in before it settled";
        timers.advance(1s);
        const InboxItem* fresh = nullptr;
        for (const InboxItem& other : state->items())
            if (other.url == file && other.id != id) fresh = &other;
        EXPECT_EQ(fresh != nullptr, c.takenInAgain) << c.what;
        if (!fresh) continue;
        EXPECT_EQ(state->item(id), nullptr) << c.what << ": the old card gave way";
        EXPECT_EQ(itemsAt(file), 1u) << c.what;
        EXPECT_EQ(fresh->note, c.note) << c.what;
        const QUuid freshId = fresh->id;
        ASSERT_TRUE(becomesReady(freshId)) << c.what;
        EXPECT_TRUE(state->item(freshId)->identity->sameContent(*FileIdentity::of(file))) << c.what;
        fileAndWait(freshId, "Rechnung", target);
        EXPECT_EQ(state->item(freshId)->status.kind(), ItemStatus::Kind::done) << c.what;
        EXPECT_TRUE(std::filesystem::exists(target / "Rechnung.pdf")) << c.what;
    }
}

// A file taken in while a writer still had it open (outside the scan folder, nothing watched): the
// writer's later bytes make it another file, which is not filed under what the first part
// suggested but read again once the writer, however long it stalls, has closed it.
TEST_F(FilingTest, AFileStillBeingWrittenIsNotFiledHalf) {
    make();
    const auto whole = temp / "ganz.pdf";
    letter(whole);
    const std::string content = readFile(whole);
    const std::size_t third = content.size() / 3;
    const auto file = temp / "Eingang" / "scan.pdf";
    std::filesystem::create_directories(file.parent_path());
    StallingWriter writer(file, content.substr(0, third));
    const QUuid id = ready(file);
    writer.write(content.substr(third, third));

    fileAndWait(id, "Fragment", archive());
    EXPECT_EQ(state->item(id)->status, ItemStatus::failed(Filing::kReplaced));
    EXPECT_FALSE(std::filesystem::exists(archive() / "Fragment.pdf"));
    EXPECT_EQ(readFile(file), content.substr(0, 2 * third));
    timers.advance(90s);
    ASSERT_EQ(state->items().size(), 1u) << "nothing read while the writer holds the file";

    writer.finish(content.substr(2 * third));
    timers.advance(1s);
    timers.advance(1s);
    ASSERT_EQ(state->items().size(), 1u);
    const InboxItem& again = state->items().front();
    EXPECT_NE(again.id, id);
    EXPECT_EQ(again.identity->size, static_cast<off_t>(content.size()));
    EXPECT_EQ(again.note, AppState::kReadChanged) << "the same file, written on";
}

// The file that replaced an analysed one is read again. When its readings end without it settling
// (still changing, or gone), the stale card says so instead of promising a reading that never comes;
// a file still changing is looked at on until it stands still, a file gone is brought back by the
// next change at its path.
TEST_F(FilingTest, AReadingAgainThatGivesUpIsToldOnTheCardAndTheNextChangeBringsTheFileBack) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& file, int reading)> meanwhile;
        const char* says;
        bool lookedAtOn;
        // What the card of the next file there says: the same file changed, or another one.
        const char* note;
    };
    const std::vector<Case> cases{
        {"still changing",
         [](const std::filesystem::path& file, int reading) {
             std::ofstream(file, std::ios::app) << "% Teil " << reading << "\n";
         },
         Filing::kUnfinished, true, AppState::kReadChanged},
        {"gone",
         [](const std::filesystem::path& file, int) {
             // Moved away: the next file there cannot get its inode number.
             std::error_code gone;
             std::filesystem::rename(file, file.parent_path().parent_path() / "weg.pdf", gone);
         },
         Filing::kGone, false, AppState::kReadAgain},
    };
    make();
    state->start();
    drainScanWatch();
    for (const Case& c : cases) {
        const auto file = scan() / (std::string(c.what) + ".pdf");
        letter(file);
        watchers.current->report({file.string()});
        drainScanWatch();
        timers.advance(1s);
        ASSERT_NE(itemFor(file), nullptr) << c.what;
        const QUuid first = itemFor(file)->id;
        ASSERT_TRUE(becomesReady(first)) << c.what;
        std::ofstream(file, std::ios::app) << "% Nachtrag\n";
        fileAndWait(first, "Rechnung", archive());
        ASSERT_EQ(state->item(first)->status, ItemStatus::failed(Filing::kReplaced)) << c.what;

        for (int reading = 2; reading <= AppTimings{}.settleReadings; ++reading) {
            c.meanwhile(file, reading);
            timers.advance(1s);
        }
        EXPECT_EQ(timers.pending(), c.lookedAtOn ? 1u : 0u) << c.what << ": the readings ran out";
        const InboxItem* stale = state->item(first);
        ASSERT_NE(stale, nullptr) << c.what << ": taken in although it never stood still";
        EXPECT_EQ(stale->status, ItemStatus::failed(c.says)) << c.what;
        EXPECT_EQ(itemsAt(file), 1u) << c.what;

        letter(file, "Andere Firma AG");
        watchers.current->report({file.string()});
        drainScanWatch();
        timers.advance(1s);
        EXPECT_EQ(state->item(first), nullptr) << c.what << ": the stale card gave way";
        ASSERT_EQ(itemsAt(file), 1u) << c.what;
        EXPECT_EQ(itemFor(file)->note, c.note) << c.what;
        EXPECT_EQ(itemFor(file)->identity->size, static_cast<off_t>(readFile(file).size())) << c.what;
    }
}

// Names a run after where its scan folder lies.
std::string fileSystemsName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "AcrossFileSystems" : "WithinOneFileSystem";
}

// The real mover, with the scan folder on the work folder's own file system (filing renames) or in
// shared memory (filing copies across), and a scanner that writes through a process of its own.
class WriterTest : public FilingTest, public ::testing::WithParamInterface<bool> {
protected:
    SafeFileMover safeMover;
    std::optional<FolderOnAnotherFileSystem> shared;

    bool acrossFileSystems() const { return GetParam(); }

    // The scan folder for this run; nothing when there is no second file system here.
    std::optional<std::filesystem::path> prepare() {
        moverInUse = &safeMover;
        if (!acrossFileSystems()) return scan();
        shared.emplace(temp.path());
        if (!shared->path()) return std::nullopt;
        const auto folder = *shared->path() / "Scans";
        settings->setScanFolder(folder.string());
        return folder;
    }
    void report(const std::filesystem::path& file) {
        watchers.current->report({file.string()});
        drainScanWatch();
    }
    static std::string letterBytes(const std::string& company) {
        return pdfBytes({textPage({company, "Rechnung Nr. 4711", "Datum: 14.03.2025", "Betrag: 42,00 EUR"})});
    }
    // Runs the settle readings as they come due until `done` holds.
    bool readUntil(const std::function<bool()>& done) {
        return waitUntil([&] {
            if (timers.pending() > 0) timers.advance(1s);
            return done();
        }, kWorkLimit);
    }
    // Waits until the move of `id` has ended, moving the clock and the timers on by `quiet` only
    // while the move waits for its next try: a worker still busy with a try never finds the quiet
    // times over before it has looked.
    bool moveEnded(const QUuid& id, std::chrono::nanoseconds quiet) {
        return waitUntil([&] {
            const InboxItem* item = state->item(id);
            if (!item || item->status.kind() != ItemStatus::Kind::filing) return true;
            if (timers.pending() > 0) {
                clock.advance(quiet);
                timers.advance(quiet);
            }
            return false;
        }, kWorkLimit);
    }
};

// A scanner daemon or a share's guest account writes the scan: the file belongs to another account,
// so a normal user's lease on it is refused and no writer can be seen.
class OtherAccountTest : public WriterTest {
protected:
    static constexpr uid_t kNobody = 65534;
    std::optional<WithoutCapability> noLease;

    // `bytes` written whole into `file` by another account (no writer can be seen), taken in by
    // hand and analysed.
    QUuid writtenByAnotherAccount(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        StallingWriter(file, bytes, kNobody).finish();
        EXPECT_EQ(writersOf(file), FileWriters::unknown);
        return ready(file);
    }

    // The scan folder; nothing when this machine cannot show the case (then the test is skipped).
    std::optional<std::filesystem::path> prepareOtherAccount() {
        if (::geteuid() != 0) return std::nullopt;
        // Before the state: the threads it starts inherit the lack.
        noLease.emplace(CAP_LEASE);
        if (!noLease->dropped()) return std::nullopt;
        return prepare();
    }
};

// A letter is proposed; before it is filed, the scanner writes the next letter over the same path
// and stalls with the file open. Nothing moves, the source stays whole, one card stays, and nothing
// is read from the fragment; once the writer closes the file, one new card is analysed from the
// whole letter and files it whole.
TEST_P(WriterTest, AScanReplacedByAStalledWriterIsNeverFiledHalf) {
    const auto folder = prepare();
    if (!folder) GTEST_SKIP() << "/dev/shm and " << temp.path() << " are not two writable file systems here";
    make();
    state->start();
    drainScanWatch();
    const auto file = *folder / "Gescanntes Dokument.pdf";
    writeFile(file, letterBytes("Stadtwerke Beispiel GmbH"));
    report(file);
    timers.advance(1s);
    ASSERT_NE(itemFor(file), nullptr);
    const QUuid first = itemFor(file)->id;
    ASSERT_TRUE(waitUntil([&] { return state->item(first)->status == ItemStatus::ready(); }));

    const std::string next = letterBytes("Praxis Dr. Hausarzt");
    const std::string part = next.substr(0, next.size() * 2 / 3);
    StallingWriter writer(file, part);
    report(file);
    fileAndWait(first, "Rechnung", archive());
    ASSERT_NE(state->item(first), nullptr) << "no card took its place while the writer stalls";
    EXPECT_EQ(state->item(first)->status, ItemStatus::failed(Filing::kReplaced));
    EXPECT_TRUE(std::filesystem::is_empty(archive())) << "nothing moved";
    EXPECT_EQ(readFile(file), part) << "the source stays whole as far as it is written";

    // However long the writer stalls, and whatever is reported or confirmed meanwhile: one card,
    // nothing read from the fragment.
    timers.advance(75s);
    report(file);
    fileAndWait(first, "Rechnung", archive());
    timers.advance(5s);
    ASSERT_EQ(state->items().size(), 1u);
    ASSERT_EQ(state->items().front().id, first);
    EXPECT_EQ(state->item(first)->status, ItemStatus::failed(Filing::kReplaced));
    EXPECT_TRUE(std::filesystem::is_empty(archive()));

    writer.finish(next.substr(part.size()));
    report(file);
    timers.advance(1s);
    timers.advance(1s);
    ASSERT_EQ(state->items().size(), 1u) << "the stale card gave way to the new one";
    const QUuid second = state->items().front().id;
    EXPECT_NE(second, first);
    // Written anew in place: the same file, changed.
    EXPECT_EQ(state->item(second)->note, AppState::kReadChanged);
    EXPECT_EQ(state->item(second)->identity->size, static_cast<off_t>(next.size()));
    ASSERT_TRUE(waitUntil([&] { return state->item(second)->status == ItemStatus::ready(); }));
    EXPECT_NE(state->item(second)->text.find("Praxis Dr. Hausarzt"), std::string::npos);

    fileAndWait(second, "Arztrechnung", archive());
    EXPECT_EQ(state->item(second)->status.kind(), ItemStatus::Kind::done);
    EXPECT_EQ(readFile(archive() / "Arztrechnung.pdf"), next);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A file a writer still holds open (taken in by hand, never replaced) is not moved: the card keeps
// its proposals and says why, and files it once the writer has closed the file.
TEST_P(WriterTest, AFileAWriterStillHoldsIsFiledOnlyOnceItIsClosed) {
    const auto folder = prepare();
    if (!folder) GTEST_SKIP() << "/dev/shm and " << temp.path() << " are not two writable file systems here";
    make();
    const auto file = *folder / "brief.pdf";
    std::filesystem::create_directories(*folder);
    const std::string content = letterBytes("Stadtwerke Beispiel GmbH");
    StallingWriter writer(file, content);
    const QUuid id = ready(file);
    const InboxItem proposed = *state->item(id);
    ASSERT_FALSE(proposed.suggestions.empty());

    fileAndWait(id, "Rechnung", archive());
    const InboxItem* held = state->item(id);
    EXPECT_EQ(held->status, ItemStatus::failed(Filing::kStillWriting));
    EXPECT_EQ(held->suggestions, proposed.suggestions);
    EXPECT_EQ(held->name, proposed.name);
    EXPECT_EQ(held->text, proposed.text);
    EXPECT_TRUE(std::filesystem::is_empty(archive()));
    EXPECT_EQ(readFile(file), content);

    writer.finish();
    fileAndWait(id, "Rechnung", archive());
    EXPECT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
    EXPECT_EQ(readFile(archive() / "Rechnung.pdf"), content);
    EXPECT_FALSE(std::filesystem::exists(file));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WriterTest, ::testing::Values(false, true),
                         fileSystemsName);

// The scanner stalls after 60 % of a letter. However long it stalls, the part is not taken in;
// once the rest is there, the whole letter is, and it is filed whole.
TEST_P(OtherAccountTest, AStalledScanIsTakenInAndFiledOnlyWhole) {
    const auto folder = prepareOtherAccount();
    if (!folder) GTEST_SKIP() << "needs root, CAP_LEASE to drop and (across) /dev/shm on another file system";
    make();
    state->start();
    drainScanWatch();
    stalledScanIsTakenInAndFiledOnlyWhole(*folder / "Gescanntes Dokument.pdf", kNobody);
}

// A letter is proposed; before it is filed, the scanner writes the next one over the same path and
// stalls. The stale card says that the new file is not complete yet (nothing is read from the
// part), and gives way to a card for the whole letter once the rest is there.
TEST_P(OtherAccountTest, AScanReplacedByAStalledScanIsToldIncompleteUntilItIsWhole) {
    const auto folder = prepareOtherAccount();
    if (!folder) GTEST_SKIP() << "needs root, CAP_LEASE to drop and (across) /dev/shm on another file system";
    make();
    state->start();
    drainScanWatch();
    const auto file = *folder / "Gescanntes Dokument.pdf";
    StallingWriter(file, letterBytes("Stadtwerke Beispiel GmbH"), kNobody).finish();
    ASSERT_EQ(writersOf(file), FileWriters::unknown);
    report(file);
    ASSERT_TRUE(readUntil([&] { return itemFor(file) != nullptr; }));
    const QUuid first = itemFor(file)->id;
    ASSERT_TRUE(waitUntil([&] { return state->item(first)->status == ItemStatus::ready(); }, kWorkLimit));

    const std::string next = letterBytes("Praxis Dr. Hausarzt");
    const std::string part = next.substr(0, next.size() * 6 / 10);
    StallingWriter writer(file, part, kNobody);
    report(file);
    clock.advance(AppTimings{}.quietBeforeMove);
    fileAndWait(first, "Rechnung", archive());
    EXPECT_EQ(state->item(first)->status, ItemStatus::failed(Filing::kReplaced));
    ASSERT_TRUE(readUntil([&] {
        const InboxItem* stale = state->item(first);
        return !stale || stale->status == ItemStatus::failed(Filing::kIncomplete);
    }));
    ASSERT_NE(state->item(first), nullptr) << "a card for the part took the stale card's place";
    EXPECT_EQ(state->items().size(), 1u) << "nothing read from the part";
    EXPECT_TRUE(std::filesystem::is_empty(archive()));

    writer.finish(next.substr(part.size()));
    report(file);
    ASSERT_TRUE(readUntil([&] { return state->item(first) == nullptr && !state->items().empty(); }));
    ASSERT_EQ(state->items().size(), 1u);
    const InboxItem& second = state->items().front();
    // Written anew in place: the same file, changed.
    EXPECT_EQ(second.note, AppState::kReadChanged);
    EXPECT_EQ(second.identity->size, static_cast<off_t>(next.size()));
}

// Taken in by hand while the scanner stalls: confirming moves nothing and says why; once the rest
// is there, the file is read again on a card that takes the old one's place, and filed whole.
TEST_P(OtherAccountTest, AFileLeftCutShortIsNotMovedButReadAgainOnceWhole) {
    const auto folder = prepareOtherAccount();
    if (!folder) GTEST_SKIP() << "needs root, CAP_LEASE to drop and (across) /dev/shm on another file system";
    make();
    std::filesystem::create_directories(*folder);
    const auto file = *folder / "brief.pdf";
    const std::string whole = letterBytes("Stadtwerke Beispiel GmbH");
    const std::string part = whole.substr(0, whole.size() * 6 / 10);
    StallingWriter writer(file, part, kNobody);
    ASSERT_EQ(writersOf(file), FileWriters::unknown);
    const QUuid id = ready(file);
    clock.advance(AppTimings{}.quietBeforeMove);

    fileAndWait(id, "Rechnung", archive());
    EXPECT_EQ(state->item(id)->status, ItemStatus::failed(Filing::kIncomplete));
    EXPECT_TRUE(std::filesystem::is_empty(archive()));
    EXPECT_EQ(readFile(file), part);

    writer.finish(whole.substr(part.size()));
    ASSERT_TRUE(readUntil([&] { return state->item(id) == nullptr && !state->items().empty(); }));
    ASSERT_EQ(state->items().size(), 1u);
    const QUuid again = state->items().front().id;
    // The same file, completed: not said to be replaced.
    EXPECT_EQ(state->item(again)->note, AppState::kReadCompleted);
    EXPECT_EQ(state->item(again)->identity->size, static_cast<off_t>(whole.size()));
    ASSERT_TRUE(waitUntil([&] { return state->item(again)->status == ItemStatus::ready(); }, kWorkLimit));
    clock.advance(AppTimings{}.quietBeforeMove);
    fileAndWait(again, "Rechnung", archive());
    EXPECT_EQ(state->item(again)->status.kind(), ItemStatus::Kind::done);
    EXPECT_EQ(readFile(archive() / "Rechnung.pdf"), whole);
}

// A whole file is moved only once it has stood still for a while, its change time included.
TEST_P(OtherAccountTest, AWholeFileIsMovedOnlyOnceItHasStoodStill) {
    const auto folder = prepareOtherAccount();
    if (!folder) GTEST_SKIP() << "needs root, CAP_LEASE to drop and (across) /dev/shm on another file system";
    make();
    const auto file = *folder / "brief.pdf";
    const std::string whole = letterBytes("Stadtwerke Beispiel GmbH");
    const QUuid id = writtenByAnotherAccount(file, whole);
    const auto quiet = AppTimings{}.quietBeforeMove;

    // Taken in a moment ago: the move waits for the rest of the quiet time.
    clock.advance(quiet / 2);
    state->file(id, "Rechnung", archive());
    ASSERT_TRUE(waitUntil([&] { return timers.pending() > 0; }));
    EXPECT_EQ(state->item(id)->status, ItemStatus::filing());
    clock.advance(quiet / 4);
    timers.advance(quiet / 4);
    // Changed meanwhile (only its permissions): the quiet time starts again.
    std::filesystem::permissions(file, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    clock.advance(quiet / 4);
    timers.advance(quiet / 4);
    ASSERT_TRUE(waitUntil([&] { return timers.pending() > 0; }));
    EXPECT_EQ(state->item(id)->status, ItemStatus::filing());
    EXPECT_TRUE(std::filesystem::is_empty(archive()));

    clock.advance(quiet);
    timers.advance(quiet);
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status.kind() == ItemStatus::Kind::done; }, kWorkLimit));
    EXPECT_EQ(readFile(archive() / "Rechnung.pdf"), whole);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A file that keeps changing (a sync client setting its permissions again and again) is not waited
// for without end: after a few quiet times its card says why nothing was moved, and it can be filed
// again once it stands still.
TEST_P(OtherAccountTest, AMoveThatWaitsForAFileThatKeepsChangingGivesUpAndSaysWhy) {
    const auto folder = prepareOtherAccount();
    if (!folder) GTEST_SKIP() << "needs root, CAP_LEASE to drop and (across) /dev/shm on another file system";
    make();
    const auto file = *folder / "brief.pdf";
    const std::string whole = letterBytes("Stadtwerke Beispiel GmbH");
    const QUuid id = writtenByAnotherAccount(file, whole);
    const auto quiet = AppTimings{}.quietBeforeMove;

    state->file(id, "Rechnung", archive());
    const auto waiting = [&] { return state->item(id)->status == ItemStatus::filing(); };
    for (int step = 0; step <= 2 * Filing::kQuietTimesBeforeGivingUp; ++step) {
        ASSERT_TRUE(waitUntil([&] { return timers.pending() > 0 || !waiting(); })) << "step " << step;
        if (!waiting()) break;
        std::filesystem::permissions(file, std::filesystem::perms::others_write,
                                     step % 2 ? std::filesystem::perm_options::add
                                              : std::filesystem::perm_options::remove);
        clock.advance(quiet / 2);
        timers.advance(quiet);
    }
    ASSERT_TRUE(waitUntil([&] { return !waiting(); }, kWorkLimit));
    EXPECT_EQ(state->item(id)->status, ItemStatus::failed(Filing::kKeepsChanging));
    EXPECT_TRUE(std::filesystem::is_empty(archive()));
    EXPECT_EQ(readFile(file), whole);

    // Standing still now: filed when confirmed again.
    state->file(id, "Rechnung", archive());
    ASSERT_TRUE(moveEnded(id, quiet));
    // Filed, and once the short time as "Abgelegt" is over, gone from the inbox.
    EXPECT_TRUE(!state->item(id) || state->item(id)->status.kind() == ItemStatus::Kind::done);
    EXPECT_EQ(readFile(archive() / "Rechnung.pdf"), whole);
}

// Ended while a confirmed move waits for the file to stand still: nothing moved, and the next start
// proposes the letter again instead of taking it for a file that lay there before.
TEST_P(OtherAccountTest, AMoveThatWaitedAtTheEndIsProposedAgainAtTheNextStart) {
    const auto folder = prepareOtherAccount();
    if (!folder) GTEST_SKIP() << "needs root, CAP_LEASE to drop and (across) /dev/shm on another file system";
    const auto memory = temp / "data/scan-folder.json";
    make({.scanFolderMemory = memory});
    state->start();
    drainScanWatch();
    const auto file = *folder / "brief.pdf";
    const std::string whole = letterBytes("Stadtwerke Beispiel GmbH");
    StallingWriter(file, whole, kNobody).finish();
    report(file);
    ASSERT_TRUE(readUntil([&] { return itemFor(file) != nullptr; }));
    const QUuid id = itemFor(file)->id;
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }, kWorkLimit));
    state->file(id, "Rechnung", archive());
    ASSERT_TRUE(waitUntil([&] { return timers.pending() > 0; }));
    ASSERT_EQ(state->item(id)->status, ItemStatus::filing());
    state.reset();

    make({.scanFolderMemory = memory});
    state->start();
    drainScanWatch();
    ASSERT_TRUE(readUntil([&] { return itemFor(file) != nullptr; }));
    EXPECT_EQ(state->items().size(), 1u);
    EXPECT_EQ(readFile(file), whole);
    EXPECT_TRUE(std::filesystem::is_empty(archive()));
}

// A whole letter whose end looks unusual (no "%%EOF"), added by hand where no writer can be seen:
// Return says it is not complete yet; once it has stood still for the quiet time its card says it
// may be incomplete, and it is filed as it is.
TEST_P(OtherAccountTest, ALetterWhoseEndStaysMissingCanBeFiledOnceItsCardSaysItMayBeIncomplete) {
    const auto folder = prepareOtherAccount();
    if (!folder) GTEST_SKIP() << "needs root, CAP_LEASE to drop and (across) /dev/shm on another file system";
    make();
    std::filesystem::create_directories(*folder);
    const auto file = *folder / "brief.pdf";
    std::string letter = letterBytes("Stadtwerke Beispiel GmbH");
    letter.erase(letter.rfind("%%EOF"));
    StallingWriter(file, letter, kNobody).finish();
    ASSERT_EQ(documentEndOf(file), DocumentEnd::cutShort);
    ingest(file);
    ASSERT_EQ(state->items().size(), 1u);
    const QUuid id = state->items().front().id;
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }, kWorkLimit));

    state->file(id, "Rechnung", archive());
    ASSERT_TRUE(waitUntil([&] { return state->item(id)->status != ItemStatus::filing(); }, kWorkLimit));
    EXPECT_EQ(state->item(id)->status, ItemStatus::failed(Filing::kIncomplete));

    const auto quiet = AppTimings{}.incompleteAfter;
    ASSERT_TRUE(readUntil([&] {
        clock.advance(quiet / 4);
        timers.advance(quiet / 4);
        return state->item(id)->maybeIncomplete;
    }));
    // The same file as analysed: the card stays, and says so.
    ASSERT_EQ(state->items().size(), 1u);
    const QUuid again = id;
    EXPECT_EQ(state->item(again)->note, AppState::kMaybeIncomplete);
    EXPECT_EQ(state->item(again)->status, ItemStatus::ready());
    state->file(again, "Rechnung", archive());
    ASSERT_TRUE(moveEnded(again, AppTimings{}.quietBeforeMove));
    // Filed, and once the short time as "Abgelegt" is over, gone from the inbox.
    EXPECT_TRUE(!state->item(again) || state->item(again)->status.kind() == ItemStatus::Kind::done);
    EXPECT_EQ(readFile(archive() / "Rechnung.pdf"), letter);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OtherAccountTest, ::testing::Values(false, true),
                         fileSystemsName);

// The scan folder on a FUSE mount, as a share is, with a scanner writing through the mount: the
// same as for another account's scanner, and the letter is copied whole into the archive on the
// disk.
TEST_F(FilingTest, AScanStalledOnAFuseMountIsTakenInAndFiledOnlyWhole) {
    if (const auto missing = FuseMount::missing()) GTEST_SKIP() << *missing;
    FuseMount share(temp.path() / "Freigabe", scan());
    if (!share.mounted()) GTEST_SKIP() << "bindfs could not mount here";
    SafeFileMover safeMover;
    moverInUse = &safeMover;
    make();
    state->start();
    drainScanWatch();
    stalledScanIsTakenInAndFiledOnlyWhole(scan() / "Gescanntes Dokument.pdf", std::nullopt);
    state.reset();
    EXPECT_TRUE(share.unmount());
}

// Confirming does not stop the analysis: when the move fails, the card has the proposals and the
// picture, keeps the error in view, and can be filed again.
TEST_F(FilingTest, AFailedMoveKeepsTheAnalysisAndTheItemCanBeFiledAgain) {
    make({}, held.options());
    const auto file = temp / "Eingang/frueh.pdf";
    letter(file);
    ingest(file);
    const QUuid id = state->items().front().id;
    held.waitUntilReading();
    // Chosen by hand before any proposal, into a folder that is gone by the time of the move.
    const auto gone = temp / "Weg";
    state->setFolder(id, gone);
    fileAndWait(id, "Frueh", gone);
    const ItemStatus failure = state->item(id)->status;
    ASSERT_EQ(failure.kind(), ItemStatus::Kind::failed);
    held.release();
    ASSERT_TRUE(waitUntil([&] {
        const InboxItem* item = state->item(id);
        return !item->suggestions.empty() && !item->text.empty();
    }));
    settle();
    const InboxItem* item = state->item(id);
    EXPECT_EQ(item->status, failure) << "the error stays in view";
    EXPECT_FALSE(item->thumbnail.isNull());
    EXPECT_EQ(item->chosenFolder, gone) << "the person's choice stands";
    EXPECT_FALSE(item->text.empty());

    fileAndWait(id, "Frueh", archive());
    EXPECT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
    EXPECT_TRUE(std::filesystem::exists(archive() / "Frueh.pdf"));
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

TEST_F(UndoTest, UndoWhileTheFiledItemStillShowsTakesTheDocumentInAgain) {
    make();
    const QUuid filed = fileLetters(1).front();
    ASSERT_NE(state->item(filed), nullptr) << "still shown as filed";
    const auto original = scan() / "brief1.pdf";
    state->undo();
    ASSERT_TRUE(waitUntil([&] {
        for (const InboxItem& item : state->items())
            if (item.url == original && item.id != filed) return true;
        return false;
    }));
    EXPECT_TRUE(std::filesystem::exists(original));
    timers.advance(2s);
    EXPECT_EQ(state->item(filed), nullptr);
    ASSERT_EQ(state->items().size(), 1u);
    EXPECT_EQ(state->items().front().url, original);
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
