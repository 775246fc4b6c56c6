// How a known file changes (touched, its permissions changed, rewritten in place, written on, saved
// anew, saved anew under the inode number of the old one, renamed over) decides what happens to it: a scan
// discarded from the inbox comes back only when another file lies there, a waiting card's file is
// filed unless another file lies there, and a file present at start is taken in only when another
// file took its place. Where only the modification time moved, the content decides.

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>

#include "app/Filing.h"
#include "state/StateFixture.h"
#include "support/PdfFixture.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two letters of the same size and other content.
constexpr const char* kFirst = "Stadtwerke Beispiel GmbH";
constexpr const char* kSecond = "Wasserwerk Beispiel GmbH";

std::string letterBytes(const std::string& company) {
    return pdfBytes({textPage({company, "Rechnung Nr. 4711", "Datum: 14.03.2025", "Betrag: 42,00 EUR"})});
}

// Inode numbers the file system is to have handed on: a new file's number, as the watch reads it,
// is the one of the file it replaces.
using Renumbering = std::map<ino_t, ino_t>;

struct Change {
    const char* what;
    std::function<void(const fs::path& file, Renumbering& renumber)> apply;
    // Another file than the one known lies there afterwards.
    bool anotherFile;
    bool otherContent;
    // Another file that only its time of birth tells from the old one (where the file system keeps
    // none, it counts as the old one changed in place).
    bool toldByBirthOnly = false;
};

std::vector<Change> changes() {
    return {
        {"touched", [](const fs::path& file, Renumbering&) {
             struct stat info {};
             ASSERT_EQ(::stat(file.c_str(), &info), 0);
             const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 5, info.st_mtim.tv_nsec}};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         }, false, false},
        {"permissions changed", [](const fs::path& file, Renumbering&) {
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         }, false, false},
        {"rewritten in place", [](const fs::path& file, Renumbering&) {
             writeFile(file, letterBytes(kSecond));
         }, false, true},
        {"written on (an incremental update)", [](const fs::path& file, Renumbering&) {
             std::ofstream(file, std::ios::app | std::ios::binary) << "% Nachtrag\n%%EOF\n";
         }, false, true},
        {"saved anew", [](const fs::path& file, Renumbering&) {
             // The old file stays elsewhere, so that the new one cannot get its inode number.
             fs::create_hard_link(file, file.parent_path().parent_path() / ("kept-" + file.filename().string()));
             fs::remove(file);
             writeFile(file, letterBytes(kSecond));
         }, true, true},
        {"saved anew under the old inode number", [](const fs::path& file, Renumbering& renumber) {
             const ino_t old = FileIdentity::of(file)->inode;
             fs::remove(file);
             writeFile(file, letterBytes(kSecond));
             const ino_t now = FileIdentity::of(file)->inode;
             if (now != old) renumber[now] = old;
         }, true, true, true},
        {"renamed over", [](const fs::path& file, Renumbering&) {
             writeFile(file.parent_path() / ".neu.pdf", letterBytes(kSecond));
             fs::rename(file.parent_path() / ".neu.pdf", file);
         }, true, true},
    };
}

class ChangedFileTest : public StateFixture {
protected:
    Renumbering renumber;

    void SetUp() override {
        StateFixture::SetUp();
        ASSERT_EQ(letterBytes(kFirst).size(), letterBytes(kSecond).size());
    }
    void makeAndStart() {
        AppStateOptions options;
        options.scanFolderProbes.identity = [this](const fs::path& path) {
            auto identity = FileIdentity::of(path);
            if (identity) {
                const auto renumbered = renumber.find(identity->inode);
                if (renumbered != renumber.end()) identity->inode = renumbered->second;
            }
            return identity;
        };
        make(std::move(options));
        state->start();
        drainScanWatch();
    }
    fs::path fileFor(std::size_t row) const { return scan() / ("Brief " + std::to_string(row) + ".pdf"); }
    void report(const std::vector<fs::path>& files) {
        std::vector<std::string> paths;
        for (const auto& file : files) paths.push_back(file.string());
        ASSERT_NE(watchers.current, nullptr);
        watchers.current->report(paths);
        drainScanWatch();
    }
    std::vector<const InboxItem*> itemsAt(const fs::path& file) const {
        std::vector<const InboxItem*> found;
        for (const InboxItem& item : state->items())
            if (item.url == file) found.push_back(&item);
        return found;
    }
    bool allReady() const {
        return std::all_of(state->items().begin(), state->items().end(),
                           [](const InboxItem& item) { return item.status == ItemStatus::ready(); });
    }
    // Whether the file system here keeps times of birth (else a new file under the old inode
    // number is the old file, as before).
    bool birthsKept() const { return FileIdentity::of(scan())->bornNs != 0; }
    // One letter per row of the table in the scan folder, as it has already been written.
    std::vector<fs::path> lettersFor(std::size_t rows) const {
        std::vector<fs::path> files;
        for (std::size_t row = 0; row < rows; ++row) {
            files.push_back(fileFor(row));
            writeFile(files.back(), letterBytes(kFirst));
        }
        return files;
    }
    // One letter per row, reported, taken in and read (its digest taken) until every card is ready.
    std::vector<fs::path> takeInLettersFor(std::size_t rows) {
        const std::vector<fs::path> files = lettersFor(rows);
        report(files);
        timers.advance(1s);
        EXPECT_EQ(state->items().size(), rows);
        EXPECT_TRUE(waitUntil([&] { return allReady(); }, kWorkLimit));
        return files;
    }
};

TEST_F(ChangedFileTest, ADiscardedScanComesBackOnlyWhenAnotherFileLiesThere) {
    const std::vector<Change> table = changes();
    makeAndStart();
    const std::vector<fs::path> files = takeInLettersFor(table.size());
    ASSERT_FALSE(HasFailure());
    // Read for the analysis (and its digest taken), then discarded with × on the card.
    for (const InboxItem& item : std::vector<InboxItem>(state->items())) state->discard(item.id);
    ASSERT_TRUE(state->items().empty());

    for (std::size_t row = 0; row < table.size(); ++row) table[row].apply(files[row], renumber);
    report(files);
    // The files whose content is compared are read one after another, in the order reported; a
    // rewritten file is read after the touched one, so once it is back, every answer is in.
    auto comesBack = [](const Change& change) { return change.anotherFile || change.otherContent; };
    ASSERT_TRUE(waitUntil([&] {
        timers.advance(1s);
        for (std::size_t row = 0; row < table.size(); ++row)
            if (comesBack(table[row]) && itemsAt(files[row]).empty()) return false;
        return true;
    }, kWorkLimit));
    timers.advance(2s);
    for (std::size_t row = 0; row < table.size(); ++row) {
        SCOPED_TRACE(table[row].what);
        const auto items = itemsAt(files[row]);
        ASSERT_EQ(items.size(), comesBack(table[row]) ? 1u : 0u);
        if (!items.empty()) {
            EXPECT_EQ(items.front()->identity->size, static_cast<off_t>(readFile(files[row]).size()));
            EXPECT_TRUE(items.front()->note.empty()) << "a new scan: no card was replaced";
        }
    }

    // Reported again once all is said: still nothing more.
    report(files);
    timers.advance(2s);
    std::size_t back = 0;
    for (const Change& change : table) back += comesBack(change) ? 1 : 0;
    EXPECT_EQ(state->items().size(), back);
}

TEST_F(ChangedFileTest, AWaitingCardsFileIsFiledAtReturnUnlessAnotherFileLiesThere) {
    const std::vector<Change> table = changes();
    makeAndStart();
    const std::vector<fs::path> files = takeInLettersFor(table.size());
    ASSERT_FALSE(HasFailure());
    std::vector<QUuid> ids;
    for (const fs::path& file : files) ids.push_back(itemsAt(file).front()->id);

    for (std::size_t row = 0; row < table.size(); ++row) table[row].apply(files[row], renumber);
    // The watch sees the changes too (a card waits at each path).
    report(files);

    for (std::size_t row = 0; row < table.size(); ++row) {
        SCOPED_TRACE(table[row].what);
        const fs::path target = archive() / std::to_string(row);
        fs::create_directories(target);
        fileAndWait(ids[row], "Rechnung", target);
        const InboxItem* item = state->item(ids[row]);
        ASSERT_NE(item, nullptr);
        if (!table[row].anotherFile && !table[row].otherContent) {
            EXPECT_EQ(item->status.kind(), ItemStatus::Kind::done) << "filed at the first Return";
            EXPECT_EQ(readFile(target / "Rechnung.pdf"), letterBytes(kFirst));
            EXPECT_FALSE(fs::exists(files[row]));
            continue;
        }
        EXPECT_EQ(item->status, ItemStatus::failed(Filing::kReplaced));
        EXPECT_TRUE(fs::is_empty(target)) << "nothing moved";
        // The file now there is read as a new scan; its card takes the old one's place.
        ASSERT_TRUE(waitUntil([&] {
            timers.advance(1s);
            return state->item(ids[row]) == nullptr;
        }, kWorkLimit));
        const auto fresh = itemsAt(files[row]);
        ASSERT_EQ(fresh.size(), 1u);
        // The same file rewritten is said to be changed; only another file to be replaced.
        const bool sameFile = !table[row].anotherFile || (table[row].toldByBirthOnly && !birthsKept());
        EXPECT_EQ(fresh.front()->note, sameFile ? AppState::kReadChanged : AppState::kReadAgain);
    }
    timers.advance(3s);
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (table[row].anotherFile || table[row].otherContent) continue;
        SCOPED_TRACE(table[row].what);
        EXPECT_TRUE(itemsAt(files[row]).empty()) << "no card said its file was replaced";
    }
}

TEST_F(ChangedFileTest, AFilePresentAtStartIsTakenInOnlyWhenAnotherFileTookItsPlace) {
    const std::vector<Change> table = changes();
    const std::vector<fs::path> files = lettersFor(table.size());
    makeAndStart();
    // A file present at start stays marked when it changes in place: only another file counts.
    const bool births = birthsKept();
    auto takenIn = [&](const Change& change) { return change.anotherFile && (births || !change.toldByBirthOnly); };
    for (std::size_t row = 0; row < table.size(); ++row) table[row].apply(files[row], renumber);
    report(files);
    timers.advance(1s);
    timers.advance(2s);
    for (std::size_t row = 0; row < table.size(); ++row) {
        SCOPED_TRACE(table[row].what);
        const auto items = itemsAt(files[row]);
        ASSERT_EQ(items.size(), takenIn(table[row]) ? 1u : 0u);
        if (!items.empty()) {
            EXPECT_EQ(items.front()->identity->size, static_cast<off_t>(readFile(files[row]).size()));
        }
    }
}

}  // namespace
}  // namespace fildor::testing
