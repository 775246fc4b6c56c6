// What filing and mailing write to the store: the learning record and the recipient are written at
// once (never behind the indexing of earlier filings) and are not lost when the program ends right
// after; a document whose indexing the end cut short is indexed at the next start; a database that
// refuses writes is told once while filing goes on, and what it refused is written in the same run
// once it can be written; and the end waits for the moves under way but not for the analyses being
// cancelled.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/StoreLaunch.h"
#include "core/KeptWritesFile.h"
#include "core/TextExtractor.h"
#include "state/StateFixture.h"
#include "support/PdfFixture.h"
#include "support/WithoutFileOverride.h"
#include "support/WritingProcess.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

void letter(const std::filesystem::path& file, const std::string& company) {
    std::filesystem::create_directories(file.parent_path());
    writePdf(file, {textPage({company, "Rechnung Nr. 4711", "Datum: 14.03.2025", "Betrag: 42,00 EUR"})});
}

// Holds every thread that passes it until it is opened.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    void awaitWaiting() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

class LearningTest : public StateFixture {
protected:
    void TearDown() override {
        gate.open();
        StateFixture::TearDown();
    }

    // Indexing whose reading of the filed file waits at the gate: it stays under way.
    AppStateOptions slowIndexing() {
        AppStateOptions options;
        options.fullText = [this](const std::filesystem::path& file) {
            gate.pass();
            return TextExtractor::extract(file, std::nullopt).text;
        };
        return options;
    }

    // Two letters taken in and filed as "Strom" and "Telefon".
    std::vector<QUuid> fileTwoLetters() {
        const auto strom = scan() / "scan1.pdf";
        const auto telefon = scan() / "scan2.pdf";
        letter(strom, "Stadtwerke Beispiel GmbH");
        letter(telefon, "Telekom Deutschland GmbH");
        const QUuid first = ready(strom);
        const QUuid second = ready(telefon);
        fileAndWait(first, "Strom", archive());
        fileAndWait(second, "Telefon", archive());
        return {first, second};
    }

    bool found(const std::string& query, const std::filesystem::path& file) {
        for (const DocCandidate& candidate : store->searchCandidates(query))
            if (candidate.path == file.string()) return true;
        return false;
    }

    Gate gate;
};

TEST_F(LearningTest, LearnedAtOnceWhileEarlierFilingsAreStillBeingIndexed) {
    make(slowIndexing());
    const std::vector<QUuid> ids = fileTwoLetters();
    gate.awaitWaiting();
    ASSERT_TRUE(waitUntil([&] { return store->history().size() == 2; }))
        << "the filings were not learned while the first one was still being indexed";
    EXPECT_EQ(store->previousNames("Telefon", 5), std::vector<std::string>{"Telefon"});

    // The recipient of a mail, too.
    const InboxItem telefon = *state->item(ids[1]);
    ASSERT_FALSE(telefon.fields.firma.empty());
    state->sendMail(std::string("rechnung@telekom.example"), "Telefon", telefon);
    EXPECT_TRUE(waitUntil([&] { return !store->recipients(telefon.fields.firma).empty(); }));
    EXPECT_FALSE(found("Telekom", archive() / "Telefon.pdf"));
}

TEST_F(LearningTest, QuittingRightAfterFilingKeepsWhatWasLearnedAndIndexesAtTheNextStart) {
    make(slowIndexing());
    fileTwoLetters();
    gate.awaitWaiting();
    // The program ends while the first filing is still being indexed.
    state->stop();
    gate.open();
    state.reset();
    EXPECT_EQ(store->history().size(), 2u);
    EXPECT_EQ(store->previousNames("Telefon", 5), std::vector<std::string>{"Telefon"});

    // The next start indexes what was left.
    make();
    state->start();
    drainScanWatch();
    EXPECT_TRUE(waitUntil([&] { return found("Stadtwerke", archive() / "Strom.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return found("Telekom", archive() / "Telefon.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return store->unindexed().empty(); }));
}

TEST_F(LearningTest, ANoteWhoseFileIsGoneOrAnotherIsDroppedOneOnAShareNotMountedIsKept) {
    const auto kept = archive() / "Strom.pdf";
    const auto replaced = archive() / "Telefon.pdf";
    letter(kept, "Stadtwerke Beispiel GmbH");
    letter(replaced, "Telekom Deutschland GmbH");
    const auto identity = [](const std::filesystem::path& file) { return FileIdentity::of(file)->text(); };
    ASSERT_TRUE(store->noteUnindexed({identity(kept), kept.string(), "", "Stadtwerke", "Rechnung", "", std::nullopt}));
    ASSERT_TRUE(store->noteUnindexed({identity(replaced), replaced.string(), "", "Telekom", "", "", std::nullopt}));
    ASSERT_TRUE(store->noteUnindexed({"1:2", (archive() / "Weg.pdf").string(), "", "", "", "", std::nullopt}));
    // Filed on a share that is not mounted at this start: its folder is not there.
    const auto unmounted = temp / "NAS" / "Ablage" / "Brief.pdf";
    ASSERT_TRUE(store->noteUnindexed({"3:4", unmounted.string(), "", "", "", "", std::nullopt}));
    // Another file in the place of the noted one (written beside it, then renamed over it).
    letter(temp / "neu.pdf", "Telekom Deutschland GmbH");
    std::filesystem::rename(temp / "neu.pdf", replaced);

    make();
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return store->unindexed().size() <= 1 && found("Stadtwerke", kept); }));
    EXPECT_FALSE(found("Telekom", replaced));
    settle(100ms);
    const std::vector<PendingIndex> left = store->unindexed();
    ASSERT_EQ(left.size(), 1u) << "the note of a file whose folder is not there is kept";
    EXPECT_EQ(left.front().path, unmounted.string());
}

// Every insert into `table` of the database is refused, until allow().
void refuse(const std::filesystem::path& database, const std::string& table) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const std::string sql = "CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON " + table +
                            " BEGIN SELECT RAISE(ABORT, 'schreibgeschützt'); END";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

void allow(const std::filesystem::path& database, const std::string& table) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const std::string sql = "DROP TRIGGER refuse_" + table;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

// FUSE mounts (sshfs, gocryptfs) and some network shares get another device number at each mount:
// after such a restart a noted file is told by its path, inode, size and modification time. A file
// at the path that differs in any of these is another one, and its note is dropped.
TEST_F(LearningTest, AfterARestartThatNumberedTheArchivesDeviceAnewItsNotesStillFindTheirFiles) {
    struct Letter {
        const char* name;
        const char* company;
        // What happens to the filed file before the restart (nothing: it is the same file).
        std::function<void(const std::filesystem::path&)> change;
    };
    const auto sameSizeOtherLetter = [this](const std::filesystem::path& filed) {
        const auto other = temp / "anderer.pdf";
        letter(other, "Stadtwerke Anderswo GmbH");
        EXPECT_EQ(std::filesystem::file_size(other), std::filesystem::file_size(filed));
        return other;
    };
    const std::vector<Letter> letters{
        {"Strom", "Stadtwerke Beispiel GmbH", nullptr},
        {"Telefon", "Telekom Deutschland GmbH",
         [](const std::filesystem::path& filed) {
             // Written anew in place: the same inode, another size.
             std::ofstream(filed, std::ios::binary | std::ios::trunc) << "%PDF-1.4 anderer Brief";
         }},
        {"Wasser", "Stadtwerke Beispiel GmbH",
         [&](const std::filesystem::path& filed) {
             // The same inode and size, another modification time.
             const auto time = std::filesystem::last_write_time(filed);
             const std::string other = readFile(sameSizeOtherLetter(filed));
             std::ofstream(filed, std::ios::binary | std::ios::trunc) << other;
             std::filesystem::last_write_time(filed, time + 1s);
         }},
        {"Gas", "Stadtwerke Beispiel GmbH",
         [&](const std::filesystem::path& filed) {
             // Another inode with the same size and modification time, renamed over it.
             const auto other = sameSizeOtherLetter(filed);
             std::filesystem::last_write_time(other, std::filesystem::last_write_time(filed));
             std::filesystem::rename(other, filed);
         }},
    };
    // No index entry can be written in this run: the notes stay for the next start.
    refuse(temp / "fildor.sqlite", "dokumente");
    make();
    for (const Letter& each : letters) {
        const auto file = scan() / (std::string(each.name) + ".scan.pdf");
        letter(file, each.company);
        fileAndWait(ready(file), each.name, archive());
    }
    state.reset();
    allow(temp / "fildor.sqlite", "dokumente");
    const std::vector<PendingIndex> notes = store->unindexed();
    ASSERT_EQ(notes.size(), letters.size());
    for (const PendingIndex& note : notes) {
        const auto filed = FileIdentity::of(note.path);
        ASSERT_TRUE(filed);
        EXPECT_EQ(note.fileID, filed->text());
        EXPECT_EQ(note.size, filed->size);
        EXPECT_EQ(note.modifiedNs, filed->modifiedNs);
    }
    for (const Letter& each : letters)
        if (each.change) each.change(archive() / (std::string(each.name) + ".pdf"));

    AppStateOptions remounted;
    remounted.fileIdentity = [](const std::filesystem::path& file) {
        auto identity = FileIdentity::of(file);
        if (identity) identity->device += 7;
        return identity;
    };
    make(std::move(remounted));
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return store->unindexed().empty(); }));
    EXPECT_TRUE(found("Stadtwerke", archive() / "Strom.pdf")) << "the same file on the archive mounted anew";
    for (const char* dropped : {"Telefon.pdf", "Wasser.pdf", "Gas.pdf"}) {
        for (const char* query : {"Telekom", "Stadtwerke", "Anderswo", "Brief"})
            EXPECT_FALSE(found(query, archive() / dropped)) << dropped << " is another file now";
    }
}

// A store whose every insert is refused (as for a read-only file or a lock held elsewhere).
void refuseWrites(const std::filesystem::path& database) {
    for (const char* table : {"history", "corrections", "recipients", "dokumente", "index_pending"})
        refuse(database, table);
}

TEST_F(LearningTest, ADatabaseThatRefusesWritesIsToldOnceAndFilingGoesOn) {
    refuseWrites(temp / "fildor.sqlite");
    make();
    QSignalSpy told(state.get(), &AppState::messageChanged);
    const std::vector<QUuid> ids = fileTwoLetters();
    for (const QUuid& id : ids) EXPECT_EQ(state->item(id)->status.kind(), ItemStatus::Kind::done);
    EXPECT_TRUE(std::filesystem::exists(archive() / "Strom.pdf"));
    EXPECT_TRUE(std::filesystem::exists(archive() / "Telefon.pdf"));
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), AppState::kStoreWriteFailed);

    state->sendMail(std::string("rechnung@telekom.example"), "Telefon", *state->item(ids[1]));
    settle(300ms);
    EXPECT_EQ(told.count(), 1) << "told more than once";
    EXPECT_TRUE(store->history().empty());
}

// The database of an earlier version that cannot be written at start (here another program holds
// its lock; a read-only file is refused alike): the run uses what it learned, not an empty
// stand-in, and the message line says once that nothing is learned until it can be written.
TEST_F(LearningTest, AnEarlierDatabaseThatCannotBeWrittenStillProposesWhatItLearnedAndSaysSoOnce) {
    const auto database = temp / "fildor.sqlite";
    // An unlikely folder for an electricity bill beside a likely one: only what was learned puts it
    // first.
    const auto learned = archive() / "Versicherung";
    std::filesystem::create_directories(learned);
    std::filesystem::create_directories(archive() / "Stadtwerke");
    settings->setRoots({archive().string()});
    make();
    state->start();
    drainScanWatch();
    const auto first = scan() / "scan1.pdf";
    letter(first, "Stadtwerke Beispiel GmbH");
    fileAndWait(ready(first), "Strom März", learned);
    ASSERT_TRUE(waitUntil([&] { return store->history().size() == 1; }));
    // Only the history remembers it: the folder's own files say nothing.
    ASSERT_TRUE(std::filesystem::remove(learned / "Strom März.pdf"));

    // The next start finds the database as the first version left it, and cannot write it.
    state.reset();
    pipeline.reset();
    store.reset();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "DROP TABLE index_pending; DROP TABLE kept_writes_made; "
                               "DELETE FROM fildor_migrations WHERE identifier <> 'v1'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    WritingProcess otherProgram(database);
    ASSERT_TRUE(otherProgram.holding());
    StoreLaunch::Opened opened = StoreLaunch::open(database, temp.makeFolder("Ersatz"));
    EXPECT_FALSE(opened.fallback);
    store = std::move(opened.store);
    make();
    QSignalSpy told(state.get(), &AppState::messageChanged);
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return !index.profiles().empty(); }));

    const auto second = scan() / "scan2.pdf";
    letter(second, "Stadtwerke Beispiel GmbH");
    const InboxItem* item = state->item(ready(second));
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->folders.empty());
    EXPECT_EQ(item->folders.front().url, learned);
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), AppState::kStoreWriteFailed);
    settle(300ms);
    EXPECT_EQ(told.count(), 1) << "told more than once";
}

// The final names of the corrections, in the order they were written.
std::vector<std::string> learnedInOrder(const std::filesystem::path& database) {
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    if (sqlite3_open(database.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT final FROM corrections ORDER BY id", -1, &query, nullptr);
        while (sqlite3_step(query) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return names;
}

// The database file was made read-only (a restore, a mistake) before the start. What the filing
// and the mail teach meanwhile is kept; once the file is writable again, the next write makes it
// first, in order, with the index entry, and the message line is emptied. The next start writes.
TEST_F(LearningTest, WhatAReadOnlyDatabaseRefusedIsWrittenOnceItIsWritableAgainAndTheNextStartWrites) {
    if (!withoutFileOverride()) return;
    const auto database = temp / "fildor.sqlite";
    store.reset();
    ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
    store = std::make_unique<Store>(database);
    make();
    state->start();
    drainScanWatch();
    const auto strom = scan() / "scan1.pdf";
    letter(strom, "Stadtwerke Beispiel GmbH");
    const QUuid id = ready(strom);
    fileAndWait(id, "Strom", archive());
    ASSERT_TRUE(waitUntil([&] { return state->message() == AppState::kStoreWriteFailed; }));
    const InboxItem filed = *state->item(id);
    state->sendMail(std::string("abschlag@stadtwerke.example"), "Strom", filed);
    settle(100ms);
    EXPECT_TRUE(store->history().empty());

    ASSERT_EQ(::chmod(database.c_str(), 0644), 0);
    const auto telefon = scan() / "scan2.pdf";
    letter(telefon, "Telekom Deutschland GmbH");
    fileAndWait(ready(telefon), "Telefon", archive());
    ASSERT_TRUE(waitUntil([&] { return store->history().size() == 2; }))
        << "what was refused is not written once the file is writable";
    EXPECT_EQ(learnedInOrder(database), (std::vector<std::string>{"Strom", "Telefon"}));
    EXPECT_EQ(store->recipients(filed.fields.firma), std::vector<std::string>{"abschlag@stadtwerke.example"});
    EXPECT_TRUE(waitUntil([&] { return found("Stadtwerke", archive() / "Strom.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return found("Telekom", archive() / "Telefon.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return store->unindexed().empty(); }));
    EXPECT_TRUE(waitUntil([&] { return !state->message(); })) << "the message line still says it cannot write";

    state.reset();
    pipeline.reset();
    store = std::make_unique<Store>(database);
    make();
    QSignalSpy told(state.get(), &AppState::messageChanged);
    state->start();
    drainScanWatch();
    const auto wasser = scan() / "scan3.pdf";
    letter(wasser, "Stadtwerke Beispiel GmbH");
    fileAndWait(ready(wasser), "Wasser", archive());
    EXPECT_TRUE(waitUntil([&] { return store->history().size() == 3; }));
    settle(100ms);
    EXPECT_EQ(told.count(), 0);
}

// The program ends while the read-only database still refuses what two filings taught: it is kept
// beside the database, and the next start, the file writable again, writes it first (with the time
// of each filing, not of the write) and indexes the two documents. Nothing is said as lost.
TEST_F(LearningTest, WhatTheEndFoundRefusedIsWrittenAtTheNextStartAndItsDocumentsIndexed) {
    if (!withoutFileOverride()) return;
    const auto database = temp / "fildor.sqlite";
    const auto kept = KeptWritesFile::beside(database);
    store.reset();
    ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
    store = std::make_unique<Store>(database);
    make();
    state->start();
    drainScanWatch();
    const auto filedAt = std::chrono::time_point_cast<std::chrono::milliseconds>(clock.now());
    fileTwoLetters();
    ASSERT_TRUE(waitUntil([&] { return state->message() == AppState::kStoreWriteFailed; }));
    state->stop();
    EXPECT_EQ(state->storeWritesLost(), 0u);
    EXPECT_EQ(state->message(), AppState::kStoreWriteFailed);
    state.reset();
    pipeline.reset();
    EXPECT_TRUE(std::filesystem::exists(kept)) << "nothing kept for the next start";

    store.reset();
    ASSERT_EQ(::chmod(database.c_str(), 0644), 0);
    clock.advance(std::chrono::hours(24 * 30));
    store = std::make_unique<Store>(database);
    make();
    QSignalSpy told(state.get(), &AppState::messageChanged);
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return store->history().size() == 2; })) << "what the end kept is not written";
    EXPECT_EQ(learnedInOrder(database), (std::vector<std::string>{"Strom", "Telefon"}));
    for (const HistoryEntry& entry : store->history()) EXPECT_EQ(entry.date, filedAt) << "learned as filed later";
    EXPECT_TRUE(waitUntil([&] { return found("Stadtwerke", archive() / "Strom.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return found("Telekom", archive() / "Telefon.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return store->unindexed().empty(); }));
    EXPECT_FALSE(std::filesystem::exists(kept)) << "left behind once written";

    // A filing of this start comes after them.
    const auto wasser = scan() / "scan3.pdf";
    letter(wasser, "Stadtwerke Beispiel GmbH");
    fileAndWait(ready(wasser), "Wasser", archive());
    EXPECT_TRUE(waitUntil([&] { return store->history().size() == 3; }));
    EXPECT_EQ(learnedInOrder(database), (std::vector<std::string>{"Strom", "Telefon", "Wasser"}));
    EXPECT_EQ(told.count(), 0);
}

// What an earlier run kept beside the database holds a damaged line: what can be read is written
// at the start; the message line says that one entry was lost, and keeps saying it while later
// writes go through.
TEST_F(LearningTest, ADamagedLineOfWhatAnEarlierRunKeptIsToldAsLostAndTheMessageStays) {
    const auto database = temp / "fildor.sqlite";
    KeptWritesFile kept(KeptWritesFile::beside(database));
    const Date filedAt = Date(std::chrono::hours(24 * 19990));
    kept.append({StoreWrite{StoreWrite::Filing{"Stadtwerke", "Rechnung", archive().string(), "", "Strom", filedAt}}});
    std::ofstream(kept.path(), std::ios::app) << "{\"write\":\"filing\",\"firma\":\"Stadtw\n";
    make();
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return store->history().size() == 1; }));
    EXPECT_EQ(store->history().front().date, filedAt);
    ASSERT_TRUE(waitUntil([&] { return state->message() == AppState::storeWritesLostMessage(1); }));
    EXPECT_FALSE(kept.exists());

    const auto telefon = scan() / "scan2.pdf";
    letter(telefon, "Telekom Deutschland GmbH");
    fileAndWait(ready(telefon), "Telefon", archive());
    EXPECT_TRUE(waitUntil([&] { return store->history().size() == 2; }));
    settle(100ms);
    EXPECT_EQ(state->message(), AppState::storeWritesLostMessage(1)) << "the loss is no longer said";
}

// A small file system of its own (tmpfs), to be filled up. Mounting needs root; without it the
// test is skipped.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::filesystem::path& where) : where_(where) {
        std::filesystem::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Takes up every free block.
    void fill() {
        const int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    std::filesystem::path where_;
    bool mounted_ = false;
};

// The disk holding the database fills up: the message line names a full disk, not a read-only
// file; at the end neither the database nor a file beside it takes what was refused, and the
// message says how much was lost.
TEST_F(LearningTest, AFullDiskIsNamedAndWhatCouldNotBeKeptIsCountedAsLost) {
    SmallFileSystem disk(temp / "Datenträger");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const auto database = temp / "Datenträger" / "fildor.sqlite";
    store = std::make_unique<Store>(database);
    // The log and its index take their first pages before the disk is full (the index is mapped:
    // a page it could not get would end the process).
    ASSERT_TRUE(store->recordRecipient("Stadtwerke", "abschlag@stadtwerke.example"));
    {
        const std::filesystem::path index = database.string() + "-shm";
        const int fd = ::open(index.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(std::filesystem::file_size(index))), 0);
        ::close(fd);
    }
    disk.fill();
    make();
    fileTwoLetters();
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), AppState::storeWriteMessage({}, true));
    EXPECT_NE(state->message()->find("voll"), std::string::npos);

    state->stop();
    // Two learning records and two notes for the index; the index entries come from the notes.
    EXPECT_EQ(state->storeWritesLost(), 4u);
    EXPECT_EQ(state->message(), AppState::storeWriteMessage({}, true) + " " + AppState::storeWritesLostMessage(4));
    EXPECT_FALSE(std::filesystem::exists(KeptWritesFile::beside(database)));
    state.reset();
    pipeline.reset();
    store.reset();
}

// A log index beside the database that another user left read-only is not Fildor's to change: the
// message line names it; once its owner makes it writable, what was refused is written and the
// message goes. (The database is that user's too, writable for everyone: SQLite run by root gives
// the log index to the database's owner.)
TEST_F(LearningTest, AReadOnlyLogIndexOfAnotherUserIsNamedOnTheMessageLineUntilItIsWritable) {
    if (!withoutFileOverride()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the files to another user";
    const auto database = temp / "fildor.sqlite";
    const std::filesystem::path index = database.string() + "-shm";
    store.reset();
    ASSERT_EQ(::chmod(database.c_str(), 0444), 0);
    Store(database).history();
    for (const std::string& each : {database.string(), index.string(), database.string() + "-wal"}) {
        ASSERT_EQ(::chown(each.c_str(), 65534, 65534), 0) << each;
        ASSERT_EQ(::chmod(each.c_str(), each == index.string() ? 0444 : 0666), 0) << each;
    }
    store = std::make_unique<Store>(database);
    make();
    state->start();
    drainScanWatch();
    const auto strom = scan() / "scan1.pdf";
    letter(strom, "Stadtwerke Beispiel GmbH");
    fileAndWait(ready(strom), "Strom", archive());
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), AppState::storeWriteMessage({index}));
    EXPECT_NE(state->message()->find(index.string()), std::string::npos);

    ASSERT_EQ(::chmod(index.c_str(), 0666), 0);
    ASSERT_TRUE(waitUntil([&] {
        timers.advance(AppTimings{}.storeRetryLongest);
        return store->history().size() == 1;
    }));
    EXPECT_TRUE(waitUntil([&] { return found("Stadtwerke", archive() / "Strom.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return !state->message(); }));
}

// Another program holds the database's lock when a document is filed: the filing is learned once
// it lets go, on the timer that tries the refused writes again, with no further filing needed.
TEST_F(LearningTest, AFilingMadeWhileAnotherProgramHoldsTheLockIsLearnedOnceItLetsGo) {
    make();
    state->start();
    drainScanWatch();
    const auto strom = scan() / "scan1.pdf";
    letter(strom, "Stadtwerke Beispiel GmbH");
    const QUuid id = ready(strom);
    {
        WritingProcess otherProgram(temp / "fildor.sqlite");
        ASSERT_TRUE(otherProgram.holding());
        fileAndWait(id, "Strom", archive());
        ASSERT_TRUE(waitUntil([&] { return state->message() == AppState::kStoreWriteFailed; }, 30s));
        EXPECT_TRUE(store->history().empty());
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            timers.advance(AppTimings{}.storeRetryLongest);
            return store->history().size() == 1;
        },
        30s))
        << "the refused filing is never learned";
    EXPECT_EQ(store->history().front().folder, archive().string());
    EXPECT_TRUE(waitUntil([&] { return found("Stadtwerke", archive() / "Strom.pdf"); }));
    EXPECT_TRUE(waitUntil([&] { return !state->message(); }));
}

TEST_F(LearningTest, TheEndLetsAMoveUnderWayFinishAndLearnsIt) {
    make();
    const auto file = scan() / "scan1.pdf";
    letter(file, "Stadtwerke Beispiel GmbH");
    const QUuid id = ready(file);
    mover.beforeMove = [](const std::filesystem::path&) { std::this_thread::sleep_for(300ms); };
    state->file(id, "Strom", archive());
    state->stop();
    EXPECT_TRUE(std::filesystem::exists(archive() / "Strom.pdf"));
    EXPECT_EQ(store->history().size(), 1u);
    ASSERT_EQ(state->recent().size(), 1u);
    state.reset();
    // Indexed then, or noted for the next start.
    EXPECT_TRUE(found("Stadtwerke", archive() / "Strom.pdf") || store->unindexed().size() == 1u);
}

TEST_F(LearningTest, TheEndDoesNotWaitForAnalysesBeingCancelled) {
    Pipeline::Options pipelineOptions;
    pipelineOptions.text = [this](const std::filesystem::path&) {
        gate.pass();
        return std::string("Stadtwerke Beispiel GmbH Rechnung");
    };
    make({}, std::move(pipelineOptions));
    const auto file = scan() / "scan1.pdf";
    letter(file, "Stadtwerke Beispiel GmbH");
    ingest(file);
    gate.awaitWaiting();
    // Opens the gate a while later, so that an end that waits for the analysis ends after it.
    std::thread opener([this] {
        std::this_thread::sleep_for(2s);
        gate.open();
    });
    state->stop();
    EXPECT_FALSE(gate.isOpen()) << "the end waited for the analysis";
    opener.join();
    letter(scan() / "scan2.pdf", "Telekom Deutschland GmbH");
    ingest(scan() / "scan2.pdf");
    EXPECT_EQ(state->items().size(), 1u) << "taken in after the end";
}

}  // namespace
}  // namespace fildor::testing
