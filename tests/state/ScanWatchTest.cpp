// Watching the scan folder: what settles there is taken in, what was there at start, hidden paths,
// other extensions, pipes and links never are, the same file is never taken in twice, and a new
// file under a known name is taken in once the earlier one has left the inbox.

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "app/QtTimers.h"
#include "platform/FSWatcher.h"
#include "state/StateFixture.h"
#include "support/FuseMount.h"
#include "support/PdfFixture.h"
#include "support/StallingWriter.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

class ScanWatchTest : public StateFixture {
protected:
    void report(const std::vector<std::filesystem::path>& files) {
        std::vector<std::string> paths;
        for (const auto& file : files) paths.push_back(file.string());
        ASSERT_NE(watchers.current, nullptr);
        watchers.current->report(paths);
        drainScanWatch();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const InboxItem& item : state->items()) result.push_back(item.url.filename().string());
        return result;
    }
};

TEST_F(ScanWatchTest, SettledFilesAreTakenInHiddenAndOtherFilesAreNot) {
    make();
    state->start();
    drainScanWatch();
    ASSERT_EQ(watchers.watched.size(), 1u);
    EXPECT_EQ(watchers.watched.front(), std::vector<std::string>{scan().string()}) << "the folder was created";

    const auto upper = temp.writeFile("Scans/SCAN.PDF", "1234");
    const auto text = temp.writeFile("Scans/notiz.txt", "1234");
    const auto hidden = temp.writeFile("Scans/.scan.pdf", "1234");
    const auto deep = temp.writeFile("Scans/Archiv/.alt/brief.pdf", "1234");
    report({upper, text, hidden, deep});
    EXPECT_TRUE(names().empty()) << "nothing before the second reading";
    timers.advance(1s);
    EXPECT_EQ(names(), std::vector<std::string>{"SCAN.PDF"});

    // Reported again later: followed once per run.
    report({upper});
    timers.advance(5s);
    EXPECT_EQ(state->items().size(), 1u);
}

// A file present at start is only marked, also when it changes later; another file put in its
// place (a new scan saved over it) is a new document.
TEST_F(ScanWatchTest, FilesPresentAtStartAreNeverTakenInButAFileInTheirPlaceIs) {
    const auto old = temp.writeFile("Scans/alt.pdf", "1234");
    make();
    state->start();
    drainScanWatch();
    temp.writeFile("Scans/alt.pdf", "12345678");  // changes later
    report({old});
    timers.advance(3s);
    EXPECT_TRUE(state->items().empty());

    // Saved over it as programs save: written beside it, then renamed into its place.
    temp.writeFile("Scans/.neu.pdf", "ein neuer Scan");
    std::filesystem::rename(scan() / ".neu.pdf", old);
    report({old});
    timers.advance(1s);
    ASSERT_EQ(names(), std::vector<std::string>{"alt.pdf"});
    EXPECT_EQ(state->items().front().identity->size, static_cast<off_t>(readFile(old).size()));
}

// The scanning program saves every scan under its default name. Once the earlier scan has left
// the inbox (filed or discarded), a new file under that name is taken in; the same file never
// twice; and while the earlier one still waits, the new one is left to its card until it goes.
TEST_F(ScanWatchTest, ASecondScanUnderTheSameNameIsTakenInOnceTheFirstHasLeft) {
    make();
    state->start();
    drainScanWatch();
    const auto file = scan() / "Gescanntes Dokument.pdf";
    auto scanAs = [&](const std::string& content) {
        writeFile(scan() / ".neu.pdf", content);
        std::filesystem::rename(scan() / ".neu.pdf", file);
        report({file});
        timers.advance(1s);
    };
    auto itemsAtFile = [&] {
        std::vector<QUuid> ids;
        for (const InboxItem& item : state->items())
            if (item.url == file) ids.push_back(item.id);
        return ids;
    };

    scanAs("erster Scan");
    ASSERT_EQ(itemsAtFile().size(), 1u);
    const QUuid first = itemsAtFile().front();
    fileAndWait(first, "Brief 1", archive());
    ASSERT_EQ(state->item(first)->status.kind(), ItemStatus::Kind::done);

    // Saved while the filed card still shows "Abgelegt", and again once it left.
    scanAs("zweiter Scan");
    std::vector<QUuid> now = itemsAtFile();
    ASSERT_EQ(now.size(), 2u);
    const QUuid second = now.back();
    EXPECT_NE(second, first);
    EXPECT_EQ(readFile(file), "zweiter Scan");
    EXPECT_TRUE(state->item(second)->note.empty()) << "a new scan, not a replacement";
    timers.advance(2s);
    EXPECT_EQ(itemsAtFile(), std::vector<QUuid>{second});

    // The same file reported again, while its card waits and after it was discarded: never twice.
    report({file});
    timers.advance(2s);
    EXPECT_EQ(itemsAtFile(), std::vector<QUuid>{second});
    state->discard(second);
    report({file});
    timers.advance(2s);
    EXPECT_TRUE(itemsAtFile().empty());

    // A third scan while a card at that path still waits: left to that card, taken in once it goes.
    scanAs("dritter Scan");
    ASSERT_EQ(itemsAtFile().size(), 1u);
    const QUuid third = itemsAtFile().front();
    scanAs("vierter Scan");
    EXPECT_EQ(itemsAtFile(), std::vector<QUuid>{third});
    state->discard(third);
    timers.advance(1s);
    ASSERT_EQ(itemsAtFile().size(), 1u);
    EXPECT_NE(itemsAtFile().front(), third);
    EXPECT_EQ(state->items().front().identity->size, static_cast<off_t>(std::string("vierter Scan").size()));
}

// Undo puts the filed document back and takes it in itself: the watch never takes that very file
// in again, also after its card was discarded; another file saved there later is taken in.
TEST_F(ScanWatchTest, AFileUndoPutBackIsNotTakenInTwice) {
    make();
    state->start();
    drainScanWatch();
    const auto file = temp.writeFile("Scans/brief.pdf", "ein Brief");
    report({file});
    timers.advance(1s);
    ASSERT_EQ(state->items().size(), 1u);
    fileAndWait(state->items().front().id, "Brief", archive());
    timers.advance(2s);
    ASSERT_TRUE(state->items().empty());

    state->undo();
    ASSERT_TRUE(waitUntil([&] { return itemFor(file) != nullptr; }));
    const QUuid restored = itemFor(file)->id;
    report({file});
    timers.advance(2s);
    ASSERT_EQ(state->items().size(), 1u);
    state->discard(restored);
    report({file});
    timers.advance(2s);
    EXPECT_TRUE(state->items().empty());

    writeFile(scan() / ".neu.pdf", "ein neuer Scan");
    std::filesystem::rename(scan() / ".neu.pdf", file);
    report({file});
    timers.advance(1s);
    ASSERT_EQ(state->items().size(), 1u);
    EXPECT_EQ(readFile(state->items().front().url), "ein neuer Scan");
}

// A file that grows through all its readings is not given up: it is looked at every few seconds
// until it stands still, and taken in then.
TEST_F(ScanWatchTest, AFileThatGrowsPastItsReadingsIsTakenInOnceItStandsStill) {
    make();
    state->start();
    drainScanWatch();
    const auto growing = temp.writeFile("Scans/wachsend.pdf", "1");
    report({growing});
    std::string content = "1";
    for (int reading = 2; reading <= 30; ++reading) {
        content += "1";
        writeFile(growing, content);
        timers.advance(1s);
    }
    EXPECT_TRUE(state->items().empty());
    EXPECT_EQ(timers.pending(), 1u) << "still looked at";
    for (int part = 31; part <= 45; ++part) {
        content += "1";
        writeFile(growing, content);
        timers.advance(1s);
        EXPECT_TRUE(state->items().empty()) << "still growing at part " << part;
    }
    timers.advance(5s);
    EXPECT_EQ(names(), std::vector<std::string>{"wachsend.pdf"}) << "taken in once it stood still";
    EXPECT_EQ(timers.pending(), 0u);

    // A file that settles after a few readings is taken in as soon as two readings agree.
    const auto slow = temp.writeFile("Scans/langsam.pdf", "1");
    report({slow});
    writeFile(slow, "1111");
    timers.advance(1s);
    EXPECT_EQ(state->items().size(), 1u);
    timers.advance(1s);
    EXPECT_EQ(names(), (std::vector<std::string>{"wachsend.pdf", "langsam.pdf"}));
}

TEST_F(ScanWatchTest, PipesAndLinksAreMarkedAndNeverOpened) {
    make();
    state->start();
    drainScanWatch();
    const auto fifo = scan() / "x.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto target = temp.writeFile("elsewhere.pdf", "1234");
    const auto link = scan() / "link.pdf";
    std::filesystem::create_symlink(target, link);
    report({fifo, link});
    EXPECT_EQ(timers.pending(), 0u) << "not even polled";
    timers.advance(2s);
    EXPECT_TRUE(state->items().empty());

    // Reported again while they are what they were: still never opened.
    report({fifo, link});
    EXPECT_EQ(timers.pending(), 0u);

    // Replaced by a regular file later: a document like any other.
    std::filesystem::remove(fifo);
    temp.writeFile("Scans/x.pdf", "1234");
    report({fifo});
    timers.advance(1s);
    EXPECT_EQ(names(), std::vector<std::string>{"x.pdf"});
}

TEST_F(ScanWatchTest, AFileAWriterStillHoldsOpenIsTakenInOnlyOnceTheWriterClosedIt) {
    make();
    state->start();
    drainScanWatch();

    // The writer stalls with its size standing still, then closes before the readings give up.
    const auto slow = scan() / "langsam.pdf";
    {
        StallingWriter writer(slow, "%PDF-1.4 erster Teil");
        report({slow});
        timers.advance(3s);
        EXPECT_TRUE(state->items().empty()) << "the size stands still, but the writer still has the file open";
        writer.finish(" und der Rest");
    }
    timers.advance(1s);
    EXPECT_TRUE(state->items().empty()) << "the size just changed";
    timers.advance(1s);
    ASSERT_EQ(names(), std::vector<std::string>{"langsam.pdf"});
    EXPECT_EQ(state->items().front().identity->size, static_cast<off_t>(readFile(slow).size()));

    // The writer stalls for longer than the readings last: given up, but followed again once the
    // writer closes it (a write while it stays open brings nothing).
    const auto stalled = scan() / "haengt.pdf";
    StallingWriter writer(stalled, "%PDF-1.4 erster Teil");
    report({stalled});
    timers.advance(30s);
    EXPECT_EQ(timers.pending(), 0u) << "given up after thirty readings";
    writer.write(" mehr");
    report({stalled});
    EXPECT_EQ(timers.pending(), 0u) << "still open for writing";
    writer.finish(" Ende");
    report({stalled});
    timers.advance(1s);
    ASSERT_NE(itemFor(stalled), nullptr);
    EXPECT_EQ(itemFor(stalled)->identity->size, static_cast<off_t>(readFile(stalled).size()));

    // Once taken in, a path is followed no more.
    report({stalled});
    EXPECT_EQ(timers.pending(), 0u);

    // Closed just before the last reading, which still saw the size change: the report of the
    // close came while the readings ran, so a fresh round follows.
    const auto late = scan() / "knapp.pdf";
    {
        StallingWriter lateWriter(late, "%PDF-1.4 erster Teil");
        report({late});
        timers.advance(28s);
        lateWriter.finish(" Ende");
    }
    report({late});
    timers.advance(1s);
    EXPECT_EQ(itemFor(late), nullptr);
    timers.advance(1s);
    EXPECT_NE(itemFor(late), nullptr);
}

TEST_F(ScanWatchTest, SwitchedOffWatchesAndMarksNothing) {
    temp.writeFile("Scans/alt.pdf", "1234");
    settings->setWatchScanFolder(false);
    make();
    state->start();
    drainScanWatch();
    EXPECT_TRUE(watchers.watched.empty());
    settings->setWatchScanFolder(true);
    state->restartWatcher();
    drainScanWatch();
    ASSERT_EQ(watchers.watched.size(), 1u);
}

// A scan folder that cannot be watched is said, in German and naming the path, until a restart
// finds one that can; with watching off there is nothing to say.
TEST_F(ScanWatchTest, AScanFolderThatCannotBeWatchedIsSaidUntilItCanBe) {
    const auto file = temp.writeFile("Scans.pdf", "1234");
    struct Case {
        const char* name;
        std::filesystem::path folder;
        const char* says;  // empty: no problem
    };
    const std::vector<Case> cases{
        {"a file", file, "ist gar kein Ordner"},
        {"below a file", file / "Scans", "fehlt und lässt sich nicht anlegen"},
        {"a folder", scan(), ""},
    };
    make();
    int changes = 0;
    QObject::connect(state.get(), &AppState::scanFolderProblemChanged, [&] { ++changes; });
    state->start();
    drainScanWatch();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(state->scanFolderProblem(), std::nullopt);
    int expectedChanges = 0;
    bool hadProblem = false;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        settings->setScanFolder(row.folder.string());
        state->restartWatcher();
        drainScanWatch();
        const auto& problem = state->scanFolderProblem();
        if (*row.says) {
            ASSERT_TRUE(problem.has_value());
            EXPECT_NE(problem->find(row.says), std::string::npos) << *problem;
            EXPECT_NE(problem->find("„" + row.folder.string() + "“"), std::string::npos) << *problem;
            EXPECT_NE(problem->find("Neue Scans werden nicht erkannt"), std::string::npos) << *problem;
        } else {
            EXPECT_EQ(problem, std::nullopt);
        }
        expectedChanges += (*row.says || hadProblem) ? 1 : 0;
        hadProblem = *row.says;
        EXPECT_EQ(changes, expectedChanges);
    }

    settings->setScanFolder(file.string());
    settings->setWatchScanFolder(false);
    state->restartWatcher();
    drainScanWatch();
    EXPECT_EQ(state->scanFolderProblem(), std::nullopt);

    if (::geteuid() != 0) {
        std::filesystem::create_directories(temp / "Gesperrt");
        std::filesystem::permissions(temp / "Gesperrt", std::filesystem::perms::none);
        settings->setScanFolder((temp / "Gesperrt").string());
        settings->setWatchScanFolder(true);
        state->restartWatcher();
        drainScanWatch();
        ASSERT_TRUE(state->scanFolderProblem().has_value());
        EXPECT_NE(state->scanFolderProblem()->find("lässt sich nicht lesen"), std::string::npos);
        std::filesystem::permissions(temp / "Gesperrt", std::filesystem::perms::owner_all);
    }
}

TEST_F(ScanWatchTest, HiddenScanFolderTakesNothingIn) {
    settings->setScanFolder((temp / ".versteckt/Scans").string());
    make();
    state->start();
    drainScanWatch();
    const auto file = temp.writeFile(".versteckt/Scans/a.pdf", "1234");
    report({file});
    timers.advance(2s);
    EXPECT_TRUE(state->items().empty());
}

// A scan folder on a network or FUSE file system (here a local folder whose file-system type is
// given as one): inotify never reports what another computer writes there, so the folder is also
// listed every few seconds and what is new there goes through the same settle. The files present
// at start stay marked; a file saved over one of them is another file.
TEST_F(ScanWatchTest, AShareIsListedForTheScansAnotherComputerWritesThere) {
    struct Case {
        const char* what;
        unsigned long type;
        bool listed;
    };
    const std::vector<Case> cases{
        {"FUSE", 0x65735546UL, true},
        {"NFS", 0x6969UL, true},
        {"SMB2, sign-extended", static_cast<unsigned long>(static_cast<long>(static_cast<std::int32_t>(0xFE534D42U))),
         true},
        {"ext4", 0xEF53UL, false},
        {"tmpfs", 0x01021994UL, false},
    };
    std::vector<std::string> asked;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        state.reset();
        asked.clear();
        const auto folder = temp / ("Scans " + std::string(row.what));
        settings->setScanFolder(folder.string());
        const auto old = temp.writeFile("Scans " + std::string(row.what) + "/alt.pdf", "1234");
        temp.writeFile("Scans " + std::string(row.what) + "/alt-zwei.pdf", "1234");
        AppStateOptions options;
        options.timings.shareListing = 3s;
        options.scanFolderProbes.fileSystemType = [&asked, type = row.type](const std::string& path) {
            asked.push_back(path);
            return std::optional<unsigned long>(type);
        };
        make(std::move(options));
        state->start();
        drainScanWatch();
        EXPECT_EQ(asked, std::vector<std::string>{folder.string()});

        // Written past this machine's mount: no report comes.
        const auto written = folder / "Scan 0001.pdf";
        writeFile(written, "%PDF-1.4 vom Scanner");
        writeFile(folder / ".Scan 0002.pdf", "%PDF-1.4 halb");
        writeFile(folder / "Scan 0001.xml", "<scan/>");
        if (!row.listed) {
            EXPECT_EQ(timers.pending(), 0u) << "nothing lists a local folder";
            continue;
        }
        ASSERT_TRUE(waitUntil([&] {
            timers.advance(1s);
            return itemFor(written) != nullptr;
        }, kWorkLimit));
        EXPECT_EQ(names(), std::vector<std::string>{"Scan 0001.pdf"}) << "present at start, hidden, other kinds: never";
        EXPECT_EQ(state->items().front().identity->size, static_cast<off_t>(readFile(written).size()));

        // Saved over a file present at start by the other computer (written beside it, renamed).
        writeFile(folder / ".neu.pdf", "ein neuer Scan");
        std::filesystem::rename(folder / ".neu.pdf", old);
        ASSERT_TRUE(waitUntil([&] {
            timers.advance(1s);
            return itemFor(old) != nullptr;
        }, kWorkLimit));
        EXPECT_EQ(state->items().size(), 2u);

        // Switched off: no more listings, and one under way hands nothing over.
        settings->setWatchScanFolder(false);
        state->restartWatcher();
        drainScanWatch();
        writeFile(folder / "Scan 0003.pdf", "%PDF-1.4 danach");
        EXPECT_EQ(timers.pending(), 0u);
        settings->setWatchScanFolder(true);
    }
}

// One application state over the real inotify watcher and Qt's timers (settle polls shortened),
// with the scan folder "Scans" in a fresh temporary folder.
struct RealScanFolder {
    TemporaryFolder temp;
    MemorySecretStore secrets;
    AppSettings settings{temp / "settings.json", secrets, temp.path().string()};
    Store store{temp / "db.sqlite"};
    FolderIndex index;
    FakeBackends backends;
    Pipeline pipeline{index, store, backends};
    RenameMover mover;
    RecordingNotifier notifier;
    RecordingMail mail;
    FakeContacts contacts;
    RecordingDesktop desktop;
    FakeAnswers answers;
    QtTimers timers;
    std::unique_ptr<AppState> state;

    // `prepare` runs before the watch starts, with the scan folder's path.
    explicit RealScanFolder(int settleReadings = 30,
                            const std::function<void(const std::filesystem::path&)>& prepare = {},
                            std::chrono::nanoseconds incompleteAfter = AppTimings{}.incompleteAfter) {
        settings.setScanFolder(scan().string());
        settings.setLocalEngine("rules");
        if (prepare) prepare(scan());
        AppStateOptions options;
        options.timings.settlePoll = 30ms;
        options.timings.settleReadings = settleReadings;
        options.timings.watchLatency = 20ms;
        options.timings.shareListing = 50ms;
        options.timings.unfinishedPoll = 200ms;
        options.timings.incompleteAfter = incompleteAfter;
        state = std::make_unique<AppState>(AppStateServices{settings, store, index, pipeline, mover, notifier, mail,
                                                            contacts, desktop, answers, timers, Clock::system(),
                                                            FSWatcher::factory()},
                                           options);
        state->start();
        EXPECT_TRUE(waitUntil([&] { return !state->scanFolderLooking(); }, 20s)) << "the folder was not read";
    }
    ~RealScanFolder() { state.reset(); }

    std::filesystem::path scan() const { return temp / "Scans"; }
    // A letter written elsewhere and moved into the scan folder whole, as `name`.
    std::filesystem::path arrive(const std::string& name) const {
        const auto outside = temp / ("incoming-" + name);
        writePdf(outside, {textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711", "Datum: 14.03.2025",
                                     "Betrag: 42,00 EUR"})});
        std::filesystem::rename(outside, scan() / name);
        return scan() / name;
    }
    const InboxItem* itemFor(const std::filesystem::path& file) const {
        for (const InboxItem& item : state->items())
            if (item.url == file) return &item;
        return nullptr;
    }
    bool readyAt(const std::filesystem::path& file) const {
        const InboxItem* item = itemFor(file);
        return item && item->status == ItemStatus::ready();
    }
};

// With the archive in the scan folder (or being the scan folder), a filed letter stays filed: the
// watch never takes in what Fildor itself put there.
TEST(ScanWatchReal, FiledDocumentsInAnArchiveInsideTheScanFolderAreNotTakenInAgain) {
    for (const std::string& root : std::vector<std::string>{"Ablage", ""}) {
        RealScanFolder real;
        const auto archive = root.empty() ? real.scan() : real.scan() / root;
        std::filesystem::create_directories(archive);
        const auto letter = real.arrive("brief.pdf");
        ASSERT_TRUE(waitUntil([&] { return real.readyAt(letter); })) << root;
        const QUuid id = real.itemFor(letter)->id;
        real.state->file(id, "Stadtwerke Rechnung", archive);
        ASSERT_TRUE(waitUntil([&] { return real.state->item(id) == nullptr; })) << root;
        const auto filed = archive / "Stadtwerke Rechnung.pdf";
        ASSERT_TRUE(std::filesystem::exists(filed)) << root;

        // A letter that arrives after the filing is taken in; by then the filed one would have been.
        const auto later = real.arrive("spaeter.pdf");
        ASSERT_TRUE(waitUntil([&] { return real.readyAt(later); })) << root;
        EXPECT_EQ(real.itemFor(filed), nullptr) << root;
        EXPECT_EQ(real.state->items().size(), 1u) << root;
        EXPECT_EQ(real.state->recent().size(), 1u) << root;
    }
}

// Each scan saved under the scanning program's default name: filed one after another, each taken in.
TEST(ScanWatchReal, ScansSavedUnderOneNameAreEachTakenInOnceTheOneBeforeIsFiled) {
    RealScanFolder real;
    const auto archive = real.temp / "Ablage";
    std::filesystem::create_directories(archive);
    for (int n = 1; n <= 3; ++n) {
        const auto scan = real.arrive("Gescanntes Dokument.pdf");
        ASSERT_TRUE(waitUntil([&] { return real.readyAt(scan); })) << n;
        const QUuid id = real.itemFor(scan)->id;
        real.state->file(id, "Brief " + std::to_string(n), archive);
        ASSERT_TRUE(waitUntil([&] { return real.state->item(id) == nullptr; })) << n;
    }
    EXPECT_EQ(real.state->recent().size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(archive / "Brief 3.pdf"));
}

// A writer that stalls: its file is reported again when it closes it, and only then taken in.
TEST(ScanWatchReal, AStalledWriterIsWaitedForUntilItClosesTheFile) {
    RealScanFolder real(3);
    const auto stalled = real.scan() / "scan.pdf";
    StallingWriter writer(stalled, "%PDF-1.4 erster Teil");
    const auto other = real.arrive("anderer.pdf");
    ASSERT_TRUE(waitUntil([&] { return real.itemFor(other) != nullptr; }));
    EXPECT_EQ(real.itemFor(stalled), nullptr);
    writer.finish(" und der Rest");
    ASSERT_TRUE(waitUntil([&] { return real.itemFor(stalled) != nullptr; }));
    EXPECT_EQ(real.itemFor(stalled)->identity->size, static_cast<off_t>(readFile(stalled).size()));
}

// A real scan folder that is a FUSE mount (made by `program`) of the folder "Freigabe" beside it,
// written beneath as another computer writes into a share. `before` fills that folder before the
// watch starts. At the end the state goes first, then the mount.
struct ScanFolderOnFuse {
    std::optional<FuseMount> share;
    std::filesystem::path beneath;
    std::optional<RealScanFolder> real;

    explicit ScanFolderOnFuse(const std::string& program = "bindfs",
                              const std::function<void(const std::filesystem::path&)>& before = {},
                              std::chrono::nanoseconds incompleteAfter = AppTimings{}.incompleteAfter) {
        real.emplace(
            3,
            [&](const std::filesystem::path& scan) {
                beneath = scan.parent_path() / "Freigabe";
                std::filesystem::create_directories(beneath);
                if (before) before(beneath);
                share.emplace(beneath, scan, program);
            },
            incompleteAfter);
    }
    ~ScanFolderOnFuse() { end(); }

    bool mounted() const { return share && share->mounted(); }
    // The item taken in from `name` in the scan folder, if any.
    const InboxItem* itemFor(const std::string& name) const { return real->itemFor(real->scan() / name); }
    // Ends the state, then unmounts; false when the mount stays.
    bool end() {
        if (real) real->state.reset();
        return !share || share->unmount();
    }
};

// A real FUSE mount as the scan folder, where this machine can make one: a letter written beneath
// the mount (as another computer writes into a share) passes no inotify watch on the mount, and is
// taken in all the same.
TEST(ScanWatchReal, AScanWrittenBeneathAFuseMountIsTakenIn) {
    if (const auto missing = FuseMount::missing()) GTEST_SKIP() << *missing;
    ScanFolderOnFuse fuse;
    if (!fuse.mounted()) GTEST_SKIP() << "bindfs could not mount here";
    writePdf(fuse.beneath / ".Brief.pdf", {textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711"})});
    std::filesystem::rename(fuse.beneath / ".Brief.pdf", fuse.beneath / "Brief.pdf");
    const bool takenIn = waitUntil([&] { return fuse.itemFor("Brief.pdf") != nullptr; }, 30s);
    EXPECT_TRUE(fuse.end());
    EXPECT_TRUE(takenIn);
}

// Written beneath a FUSE mount, as another computer writes into a share: no watch report comes,
// only the listing sees the file, and no writer can be seen. A writer that takes longer than the
// readings, or stalls past them, is waited for, and the whole letter is taken in once.
TEST(ScanWatchReal, AScanWrittenSlowlyBeneathAFuseMountIsTakenInWholeFromTheListingAlone) {
    if (const auto missing = FuseMount::missing()) GTEST_SKIP() << *missing;
    struct Writer {
        const char* what;
        // Writes the letter's parts beneath the mount, pausing as a slow scanner does.
        std::function<void(StallingWriter&, const std::string& rest)> write;
    };
    const std::vector<Writer> writers{
        {"a part every 100 ms",
         [](StallingWriter& writer, const std::string& rest) {
             const std::size_t part = rest.size() / 8 + 1;
             for (std::size_t at = 0; at < rest.size(); at += part) {
                 std::this_thread::sleep_for(100ms);
                 writer.write(rest.substr(at, part));
             }
             writer.finish();
         }},
        {"60 % and a stall past the readings",
         [](StallingWriter& writer, const std::string& rest) {
             std::this_thread::sleep_for(1500ms);
             writer.finish(rest);
         }},
    };
    for (const Writer& way : writers) {
        ScanFolderOnFuse fuse;
        if (!fuse.mounted()) GTEST_SKIP() << "bindfs could not mount here";
        const std::string letter = pdfBytes({textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711"})});
        const std::size_t first = letter.size() * 6 / 10;
        {
            StallingWriter writer(fuse.beneath / "Brief.pdf", letter.substr(0, first));
            way.write(writer, letter.substr(first));
        }
        const bool takenIn = waitUntil([&] { return fuse.itemFor("Brief.pdf") != nullptr; }, 20s);
        // Standing still now: nothing more comes.
        std::this_thread::sleep_for(500ms);
        const std::size_t items = fuse.real->state->items().size();
        const InboxItem* item = fuse.itemFor("Brief.pdf");
        const std::optional<off_t> size = item && item->identity ? std::optional(item->identity->size) : std::nullopt;
        EXPECT_TRUE(fuse.end()) << way.what;
        ASSERT_TRUE(takenIn) << way.what;
        EXPECT_EQ(items, 1u) << way.what;
        EXPECT_EQ(size, static_cast<off_t>(letter.size())) << way.what << ": taken in whole";
    }
}

// Written beneath a FUSE mount, the writer stalls after the first part of a letter for longer than
// the quiet time: the part is taken in as maybe incomplete. Once the rest came, the same file is
// read again by itself (no report comes from the share, and no Return is needed): the card shows
// the whole letter, down to the sender that only its later part holds.
TEST(ScanWatchReal, ACardOfAStalledUploadBeneathAFuseMountIsReadAgainOnceTheRestCame) {
    // The sender heads the second page; the first holds the items in small print, so that the
    // part the writer stalls after ends within them.
    const std::string sender = "Stadtwerke Beispiel GmbH";
    PdfPage positions = textPage({"Rechnung Nr. 4711", "Datum: 14.03.2025"});
    for (int line = 1; line <= 8; ++line)
        positions.lines.push_back("Position " + std::to_string(line) + ": Strom im Monat " + std::to_string(line) +
                                  ", Verbrauch 345 kWh zu 0,32 EUR je kWh, Grundpreis 12,00 EUR, netto 122,40 EUR");
    positions.fontSize = 5;
    const std::string letter = pdfBytes({positions, textPage({sender, "Mit freundlichen Grüßen"})});
    const std::string part = letter.substr(0, letter.size() * 6 / 10);
    ASSERT_EQ(part.find(sender), std::string::npos) << "the sender lies in the later part";

    for (const std::string& program : {std::string("bindfs"), std::string(FILDOR_PLAIN_FUSE)}) {
        if (const auto missing = FuseMount::missing(program)) GTEST_SKIP() << *missing;
        ScanFolderOnFuse fuse(program, {}, 1s);
        if (!fuse.mounted()) GTEST_SKIP() << program << " could not mount here";
        StallingWriter writer(fuse.beneath / "Brief.pdf", part);
        const bool partTakenIn = waitUntil([&] {
            const InboxItem* item = fuse.itemFor("Brief.pdf");
            const auto kind = item ? item->status.kind() : ItemStatus::Kind::queued;
            return item && item->maybeIncomplete &&
                   (kind == ItemStatus::Kind::ready || kind == ItemStatus::Kind::failed);
        }, 20s);
        const InboxItem* card = fuse.itemFor("Brief.pdf");
        const std::string partFirma = card ? card->fields.firma : std::string();
        writer.finish(letter.substr(part.size()));

        const bool readAgain = waitUntil([&] {
            const InboxItem* item = fuse.itemFor("Brief.pdf");
            return item && !item->maybeIncomplete && item->status == ItemStatus::ready() &&
                   item->text.find(sender) != std::string::npos;
        }, 20s);
        const std::size_t items = fuse.real->state->items().size();
        const InboxItem* item = fuse.itemFor("Brief.pdf");
        const std::string note = item ? item->note : std::string();
        const std::optional<off_t> size =
            item && item->identity ? std::optional(item->identity->size) : std::nullopt;
        const std::string firma = item ? item->fields.firma : std::string();
        EXPECT_TRUE(fuse.end()) << program;
        ASSERT_TRUE(partTakenIn) << program << ": the part was taken in as maybe incomplete";
        EXPECT_EQ(partFirma.find("Stadtwerke"), std::string::npos) << program << ": " << partFirma;
        ASSERT_TRUE(readAgain) << program << ": the card still shows the part";
        EXPECT_EQ(items, 1u) << program << ": the card of the whole took the part's place";
        EXPECT_EQ(size, static_cast<off_t>(letter.size())) << program;
        EXPECT_EQ(note, AppState::kReadCompleted) << program;
        EXPECT_EQ(firma, sender) << program << ": the sender, only on the later part";
    }
}

// Both kinds of FUSE mount as the scan folder, written beneath as another computer writes into a
// share: bindfs passes the inode numbers on (and ext4 hands a freed one to the next file at once);
// libfuse's defaults list every entry under one number and stat it under a node id. Neither keeps
// a time of birth. A new letter is taken in from the listing alone, one saved under the name of a
// letter present at start is taken in, and the old letter is not.
TEST(ScanWatchReal, OnEitherKindOfFuseMountNewScansAndScansSavedOverOldOnesAreTakenIn) {
    for (const std::string& program : {std::string("bindfs"), std::string(FILDOR_PLAIN_FUSE)}) {
        if (const auto missing = FuseMount::missing(program)) GTEST_SKIP() << *missing;
        ScanFolderOnFuse fuse(program, [](const std::filesystem::path& beneath) {
            writePdf(beneath / "Alt.pdf", {textPage({"Alter Brief"})});
        });
        if (!fuse.mounted()) GTEST_SKIP() << program << " could not mount here";
        const auto& beneath = fuse.beneath;
        writePdf(beneath / ".Neu.pdf", {textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711"})});
        std::filesystem::rename(beneath / ".Neu.pdf", beneath / "Neu.pdf");
        const bool newTakenIn = waitUntil([&] { return fuse.itemFor("Neu.pdf") != nullptr; }, 20s);
        const bool oldLeftAlone = fuse.itemFor("Alt.pdf") == nullptr;

        std::filesystem::remove(beneath / "Alt.pdf");
        writePdf(beneath / "Alt.pdf", {textPage({"Praxis Dr. Hausarzt", "Rechnung Nr. 99", "Behandlung vom 3. März"})});
        const bool savedOverTakenIn = waitUntil([&] { return fuse.itemFor("Alt.pdf") != nullptr; }, 20s);
        const std::size_t items = fuse.real->state->items().size();
        EXPECT_TRUE(fuse.end()) << program;
        EXPECT_TRUE(newTakenIn) << program;
        EXPECT_TRUE(oldLeftAlone) << program;
        EXPECT_TRUE(savedOverTakenIn) << program;
        EXPECT_EQ(items, 2u) << program;
    }
}

// A letter moved into the watched scan folder becomes a ready item, announced once.
TEST(ScanWatchReal, ACopiedPdfBecomesAReadyItem) {
    RealScanFolder real;
    EXPECT_EQ(real.notifier.setups, 1);
    const auto file = real.arrive("Rechnung.pdf");
    ASSERT_TRUE(waitUntil([&] { return real.state->items().size() == 1 && real.readyAt(file); }));
    const InboxItem& item = real.state->items().front();
    EXPECT_FALSE(item.thumbnail.isNull());
    EXPECT_FALSE(item.text.empty());
    EXPECT_NE(item.name, "Rechnung") << "the pipeline's proposal replaced the base name";
    EXPECT_EQ(real.notifier.count("ready"), 1u) << "no window is active";
}

}  // namespace
}  // namespace fildor::testing

namespace fildor::testing {
namespace {

// What the watch keeps across runs: at the next start, a scan that came during an earlier run and
// was neither filed nor discarded is taken in (its card went with that run); what lay there before
// the first start of all, what the person discarded and what Fildor itself put there are left alone.
TEST_F(ScanWatchTest, WhatCameDuringAnEarlierRunAndWasNeitherFiledNorDiscardedIsTakenInAtTheNextStart) {
    const auto memory = temp / "data/scan-folder.json";
    const auto before = temp.writeFile("Scans/vorher.pdf", "lag schon da");
    const auto replacedMeanwhile = temp.writeFile("Scans/ersetzt.pdf", "lag auch schon da");
    make({.scanFolderMemory = memory});
    state->start();
    drainScanWatch();
    const auto proposed = temp.writeFile("Scans/vorgeschlagen.pdf", "kam und wurde vorgeschlagen");
    const auto discarded = temp.writeFile("Scans/verworfen.pdf", "kam und wurde verworfen");
    report({proposed, discarded});
    timers.advance(1s);
    ASSERT_EQ(state->items().size(), 2u);
    state->discard(itemFor(discarded)->id);
    // Came, but the run ended before its report.
    const auto unreported = temp.writeFile("Scans/ungemeldet.pdf", "kam kurz vor dem Ende");
    state.reset();

    // Between the runs another file was saved over one that lay there before.
    temp.writeFile("Scans/.neu.pdf", "ein neuer Scan");
    std::filesystem::rename(scan() / ".neu.pdf", replacedMeanwhile);

    make({.scanFolderMemory = memory});
    state->start();
    drainScanWatch();
    timers.advance(1s);
    std::vector<std::string> taken = names();
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::string>{"ersetzt.pdf", "ungemeldet.pdf", "vorgeschlagen.pdf"}));

    // Without a record of the folder (the first start of all, or another folder), nothing present
    // is taken in.
    state.reset();
    std::filesystem::remove(memory);
    make({.scanFolderMemory = memory});
    state->start();
    drainScanWatch();
    timers.advance(3s);
    EXPECT_TRUE(state->items().empty());
    (void)before;
}

}  // namespace
}  // namespace fildor::testing

namespace fildor::testing {
namespace {

// A share that stops answering (a hard-mounted NFS server gone): every look at a file of the scan
// folder hangs in the file system until the test lets it go. Meanwhile the main thread goes on:
// the start returns, the person adds a file by hand, a report is taken; once the share answers
// again, what was there stays marked and what came is taken in. And the end does not wait for a
// look caught in the share: the state ends while it still hangs.
// Every look at a file of the scan folder waits here until the share answers again.
struct HangingShare {
    std::mutex mutex;
    std::condition_variable changed;
    bool answering = false;
    int hanging = 0;

    std::optional<FileIdentity> identity(const std::filesystem::path& path) {
        std::unique_lock lock(mutex);
        ++hanging;
        changed.notify_all();
        // A limit, so that a failing test ends.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return answering; });
        --hanging;
        return FileIdentity::of(path);
    }
    bool someoneHangs() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return hanging > 0; });
    }
    int hangingNow() {
        const std::lock_guard lock(mutex);
        return hanging;
    }
    void answer(bool again) {
        const std::lock_guard lock(mutex);
        answering = again;
        changed.notify_all();
    }
};

TEST_F(ScanWatchTest, AShareThatStopsAnsweringHoldsUpNoCallOnTheMainThread) {
    // Outlives the state: the look left behind at its end returns after it.
    auto share = std::make_shared<HangingShare>();
    // Should a check stop the test early, the share answers before the fixture's teardown.
    struct AnswerAtTheEnd {
        std::shared_ptr<HangingShare> share;
        ~AnswerAtTheEnd() { share->answer(true); }
    } answerAtTheEnd{share};
    AppStateOptions options;
    options.scanFolderProbes.identity = [share](const std::filesystem::path& path) { return share->identity(path); };
    options.scanFolderMemory = temp / "scan-folder.json";
    const auto waitForHanging = [&] { return share->someoneHangs(); };
    const auto answerAgain = [&](bool again) { share->answer(again); };
    const auto old = temp.writeFile("Scans/alt.pdf", "lag schon da");
    make(std::move(options));

    state->start();
    ASSERT_TRUE(waitForHanging()) << "the folder is read on a worker";
    EXPECT_TRUE(state->scanFolderLooking());
    const auto byHand = temp.writeFile("Hand/brief.pdf", "von Hand");
    state->ingest(byHand);
    EXPECT_TRUE(waitUntil([&] { return itemFor(byHand) != nullptr; }))
        << "the main thread answers while the share hangs, and a file from elsewhere does not wait for it";
    answerAgain(true);
    drainScanWatch();
    ASSERT_NE(watchers.current, nullptr);

    // A look at a new file hangs too; the report returns at once.
    answerAgain(false);
    const auto scanned = temp.writeFile("Scans/neu.pdf", "ein neuer Scan");
    watchers.current->report({scanned.string(), old.string()});
    deliverReports();
    ASSERT_TRUE(waitForHanging());
    EXPECT_TRUE(state->scanFolderLooking());
    EXPECT_EQ(itemFor(scanned), nullptr);
    answerAgain(true);
    drainScanWatch();
    timers.advance(1s);
    EXPECT_NE(itemFor(scanned), nullptr);
    EXPECT_EQ(itemFor(old), nullptr) << "present at start";

    // The share stops answering for good while a look at another new file is under way: the end
    // leaves that look behind, and still writes the record of what is left alone.
    answerAgain(false);
    const auto another = temp.writeFile("Scans/noch einer.pdf", "noch ein Scan");
    std::filesystem::remove(temp / "scan-folder.json");
    watchers.current->report({another.string()});
    settle(20ms);
    ASSERT_TRUE(waitForHanging());
    state.reset();
    EXPECT_EQ(share->hangingNow(), 1) << "the end waited for the share to answer";
    EXPECT_TRUE(std::filesystem::exists(temp / "scan-folder.json")) << "the end wrote no record";

    // The share answers long after the state has gone: the look left behind returns into nothing.
    answerAgain(true);
    EXPECT_TRUE(waitUntil([&] { return share.use_count() == 2; }, std::chrono::seconds(20)))
        << "the look left behind still holds the share";
}

}  // namespace
}  // namespace fildor::testing
