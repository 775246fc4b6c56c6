// What the scan-folder watch keeps across runs tells the same file at the next start on every file
// system: after a FUSE share was mounted anew (its inode numbers handed out afresh), with names that
// are not UTF-8, and with a discarded scan overwritten in place while Fildor was off. The record
// follows the watch to the end, and a damaged record is said once and written anew.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "state/StateFixture.h"
#include "support/FuseMount.h"
#include "support/PdfFixture.h"
#include "support/WithoutFileOverride.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

class ScanFolderRecordTest : public StateFixture {
protected:
    // The scan folder on a share, where a test mounts one; it goes after the state.
    std::optional<FuseMount> share;

    void TearDown() override {
        state.reset();
        if (share) {
            EXPECT_TRUE(share->unmount());
        }
        share.reset();
        StateFixture::TearDown();
    }

    std::filesystem::path record() const { return temp / "data/scan-folder.json"; }

    // A start with the record: the folder is read, and what came while no run watched is taken in.
    void startRun() {
        make({.scanFolderMemory = record()});
        state->start();
        drainScanWatch();
        timers.advance(5s);
    }
    // The end of a run (nothing waits for a worker to write the record).
    void endRun() { state.reset(); }

    // The names of the files proposed, in order.
    std::vector<std::string> proposed() const {
        std::vector<std::string> result;
        for (const InboxItem& item : state->items()) result.push_back(item.url.filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    // A letter written elsewhere and moved into `folder` whole, as `name`.
    std::filesystem::path letter(const std::filesystem::path& folder, const std::string& name,
                                 const std::string& number) const {
        const auto outside = temp / ("unterwegs-" + number + ".pdf");
        writePdf(outside, {textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. " + number, "Betrag: 42,00 EUR"})});
        std::filesystem::create_directories(folder);
        std::filesystem::rename(outside, folder / name);
        return folder / name;
    }

    // A scan that arrives during the run: reported, taken in, read (so its bytes are known) and
    // discarded by the person.
    void arriveAndDiscard(const std::filesystem::path& file) {
        ASSERT_NE(watchers.current, nullptr);
        watchers.current->report({file.string()});
        settle(20ms);  // the report reaches the main thread as a queued call
        drainScanWatch();
        timers.advance(2s);
        const InboxItem* item = itemFor(file);
        ASSERT_NE(item, nullptr) << file;
        const QUuid id = item->id;
        ASSERT_TRUE(waitUntil([&] {
            const InboxItem* now = state->item(id);
            return now && now->status == ItemStatus::ready();
        }, kWorkLimit));
        state->discard(id);
    }
};

// Sets the file's modification time `by` later than it is (a scanner that saves later, a touch).
void later(const std::filesystem::path& file, std::chrono::seconds by) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    timespec times[2] = {info.st_atim, info.st_mtim};
    times[1].tv_sec += by.count();
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Writes `content` over the file in place: the same inode and time of birth.
void overwriteInPlace(const std::filesystem::path& file, const std::string& content) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out.good());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (std::filesystem::file_size(file) > content.size()) std::filesystem::resize_file(file, content.size());
}

// A share (FUSE with libfuse's defaults, handing out inode numbers in the order names are looked
// up) with 20 old letters in its scan folder, left alone at the first start. It is mounted anew,
// another folder of the share is listed first (as a file manager does), and the NAS receives one
// new scan while Fildor is off: only that one is proposed at the next start.
TEST_F(ScanFolderRecordTest, AfterAShareIsMountedAnewOnlyTheScanThatCameMeanwhileIsProposed) {
    if (const auto missing = FuseMount::missing(FILDOR_PLAIN_FUSE)) GTEST_SKIP() << *missing;
    constexpr int kOld = 20;
    const auto beneath = temp / "Freigabe";
    const auto mounted = temp / "Netz";
    for (int n = 1; n <= kOld; ++n)
        letter(beneath / "Scans", "Brief " + std::to_string(n) + ".pdf", std::to_string(1000 + n));
    for (int n = 1; n <= kOld; ++n) temp.writeFile("Freigabe/Andere/Notiz " + std::to_string(n) + ".txt", "Notiz");
    settings->setScanFolder((mounted / "Scans").string());
    share.emplace(beneath, mounted, FILDOR_PLAIN_FUSE);
    if (!share->mounted()) GTEST_SKIP() << "fildor_plain_fuse could not mount here";

    startRun();
    EXPECT_TRUE(proposed().empty()) << "the first start leaves what lies there alone";
    endRun();

    ASSERT_TRUE(share->unmount());
    share.reset();
    share.emplace(beneath, mounted, FILDOR_PLAIN_FUSE);
    ASSERT_TRUE(share->mounted());
    for (const auto& note : std::filesystem::directory_iterator(mounted / "Andere"))
        ASSERT_TRUE(FileIdentity::of(note.path()).has_value());
    letter(beneath / "Scans", "Neu.pdf", "4711");

    startRun();
    const std::vector<std::string> names = proposed();
    const auto old = std::count_if(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with("Brief ");
    });
    EXPECT_EQ(old, 0) << "old letters proposed after the share was mounted anew: " << old << " of " << kOld;
    EXPECT_EQ(std::count(names.begin(), names.end(), "Neu.pdf"), 1) << "the scan that came meanwhile";
}

// Names copied from an old Windows share are Latin-1 ("ä" is the byte 0xE4), not UTF-8: left
// alone at the first start, or discarded, such a file is not proposed at the next start.
TEST_F(ScanFolderRecordTest, NamesThatAreNotUtf8AreKeptAsTheirBytes) {
    const std::string march = "Rechnung M\xe4rz.pdf";
    const std::string grandma = "Brief f\xfcr Oma.pdf";
    letter(scan(), march, "1003");
    startRun();
    const auto discarded = letter(scan(), grandma, "1004");
    arriveAndDiscard(discarded);
    endRun();

    letter(scan(), "Neu.pdf", "4711");
    startRun();
    EXPECT_EQ(proposed(), (std::vector<std::string>{"Neu.pdf"}));
}

// While Fildor is off, discarded scans are overwritten in place (a scanner that saves under a fixed
// name, an overwrite over SMB): the same inode and time of birth, new bytes. Each is another
// scan and proposed at the next start, whether its size changed or not; one only touched holds
// the same bytes and is not.
TEST_F(ScanFolderRecordTest, ADiscardedScanOverwrittenInPlaceWhileOffIsProposedAndOneOnlyTouchedIsNot) {
    make({.scanFolderMemory = record()});
    state->start();
    drainScanWatch();
    const auto sameSize = letter(scan(), "gleich-gross.pdf", "1001");
    const auto otherSize = letter(scan(), "anders-gross.pdf", "1002");
    const auto touched = letter(scan(), "beruehrt.pdf", "1003");
    for (const auto& file : {sameSize, otherSize, touched}) arriveAndDiscard(file);
    const auto before = [] (const std::filesystem::path& file) { return *FileIdentity::of(file); };
    const FileIdentity sameSizeBefore = before(sameSize);
    const FileIdentity otherSizeBefore = before(otherSize);
    endRun();

    const std::string sameLength =
        pdfBytes({textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 2001", "Betrag: 42,00 EUR"})});
    ASSERT_EQ(sameLength.size(), readFile(sameSize).size()) << "the same size, other bytes";
    overwriteInPlace(sameSize, sameLength);
    overwriteInPlace(otherSize, pdfBytes({textPage({"Praxis Dr. Hausarzt", "Rechnung Nr. 99", "Behandlung vom 3. März"})}));
    for (const auto& file : {sameSize, otherSize, touched}) later(file, 2s);
    ASSERT_TRUE(FileIdentity::of(sameSize)->sameFile(sameSizeBefore)) << "written in place";
    ASSERT_TRUE(FileIdentity::of(otherSize)->sameFile(otherSizeBefore)) << "written in place";
    ASSERT_NE(FileIdentity::of(otherSize)->size, otherSizeBefore.size);

    startRun();
    EXPECT_EQ(proposed(), (std::vector<std::string>{"anders-gross.pdf", "gleich-gross.pdf"}));
}

// A discarded scan overwritten in place during the run is proposed again, and its card still
// waits at the end: the record no longer lists it as discarded, and the next start proposes it.
TEST_F(ScanFolderRecordTest, ADiscardedScanTakenInAgainIsProposedAgainAtTheNextStart) {
    make({.scanFolderMemory = record()});
    state->start();
    drainScanWatch();
    const auto scanned = letter(scan(), "scan.pdf", "1001");
    arriveAndDiscard(scanned);
    overwriteInPlace(scanned, pdfBytes({textPage({"Praxis Dr. Hausarzt", "Rechnung Nr. 99"})}));
    later(scanned, 2s);
    watchers.current->report({scanned.string()});
    settle(20ms);
    drainScanWatch();
    timers.advance(3s);
    ASSERT_EQ(proposed(), (std::vector<std::string>{"scan.pdf"})) << "proposed again during the run";
    endRun();

    startRun();
    EXPECT_EQ(proposed(), (std::vector<std::string>{"scan.pdf"}));
}

// The files of the record's folder whose names begin with "scan-folder-beschaedigt-".
std::set<std::filesystem::path> setAside(const std::filesystem::path& record) {
    std::set<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(record.parent_path()))
        if (entry.path().filename().string().starts_with("scan-folder-beschaedigt-")) found.insert(entry.path());
    return found;
}

// A record of an earlier version (inode and birth only) is read as it stands. A damaged one (cut
// short, random bytes, unreadable, or a folder in its place) is said once on the message line,
// kept aside under a new name (nothing of the person's is deleted) and written anew: at that start
// the folder is taken as found, and the start after it is normal again.
TEST_F(ScanFolderRecordTest, ADamagedRecordIsSaidOnceSetAsideAndWrittenAnew) {
    if (!withoutFileOverride()) return;  // the copy without root's file rights ran the test
    const auto old = letter(scan(), "alt.pdf", "1001");
    const FileIdentity oldIdentity = *FileIdentity::of(old);
    letter(scan(), "neu.pdf", "1002");
    writeFile(record(), nlohmann::json{{"folder", scan().string()},
                                       {"leftAlone", {{{"name", "alt.pdf"},
                                                       {"inode", oldIdentity.inode},
                                                       {"born", oldIdentity.bornNs}}}}}
                            .dump());
    startRun();
    EXPECT_EQ(proposed(), (std::vector<std::string>{"neu.pdf"})) << "a record of an earlier version";
    EXPECT_FALSE(state->message().has_value());
    EXPECT_TRUE(setAside(record()).empty());

    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& record)> damage;
        // Checks what was set aside.
        std::function<void(const std::filesystem::path& aside)> kept;
    };
    const std::string whole = readFile(record());
    std::string randomBytes(600, '\0');
    std::mt19937 random(38);
    for (char& byte : randomBytes) byte = static_cast<char>(random() & 0xff);
    const std::vector<Case> cases{
        {"cut short", [&](const std::filesystem::path& file) { writeFile(file, whole.substr(0, whole.size() / 2)); },
         [&](const std::filesystem::path& aside) { EXPECT_EQ(readFile(aside), whole.substr(0, whole.size() / 2)); }},
        {"random bytes", [&](const std::filesystem::path& file) { writeFile(file, randomBytes); },
         [&](const std::filesystem::path& aside) { EXPECT_EQ(readFile(aside), randomBytes); }},
        {"unreadable", [&](const std::filesystem::path& file) { ::chmod(file.c_str(), 0); },
         [&](const std::filesystem::path& aside) {
             std::error_code error;
             EXPECT_GT(std::filesystem::file_size(aside, error), 0u);
         }},
        {"a folder in its place",
         [&](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             writeFile(file / "Notizen.txt", "gehört der Person");
         },
         [&](const std::filesystem::path& aside) { EXPECT_EQ(readFile(aside / "Notizen.txt"), "gehört der Person"); }},
    };
    for (const Case& row : cases) {
        endRun();
        const std::set<std::filesystem::path> asideBefore = setAside(record());
        row.damage(record());
        letter(scan(), std::string("kam-waehrend-aus-") + std::to_string(&row - cases.data()) + ".pdf", "2001");
        startRun();
        std::set<std::filesystem::path> asideNow = setAside(record());
        for (const auto& earlier : asideBefore) asideNow.erase(earlier);
        ASSERT_EQ(asideNow.size(), 1u) << row.what << ": set aside beside the record";
        const std::filesystem::path aside = *asideNow.begin();
        row.kept(aside);
        EXPECT_EQ(state->message(),
                  "Die Datei „" + record().string() + "“, in der sich Fildor die Dateien des Scan-Ordners merkt, war "
                  "beschädigt und wurde als „" + aside.filename().string() + "“ aufbewahrt. Scans, die kamen, während "
                  "Fildor nicht lief, wurden darum nicht vorgeschlagen: Füge sie mit „+“ hinzu.")
            << row.what;
        EXPECT_TRUE(proposed().empty()) << row.what << ": the folder is taken as found";
        endRun();
        EXPECT_TRUE(std::filesystem::is_regular_file(record())) << row.what << ": written anew";

        const std::string name = std::string("spaeter-") + std::to_string(&row - cases.data()) + ".pdf";
        letter(scan(), name, "3001");
        startRun();
        EXPECT_FALSE(state->message().has_value()) << row.what << ": said once";
        EXPECT_EQ(proposed(), (std::vector<std::string>{name})) << row.what << ": the next start is normal";
    }
}

}  // namespace
}  // namespace fildor::testing
