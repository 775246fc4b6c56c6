// The inbox: how a pipeline report changes an item, the tray's figures, and what ingest takes.

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QSignalSpy>

#include "app/Inbox.h"
#include "support/PdfFixture.h"
#include "state/StateFixture.h"

namespace fildor::testing {
namespace {

// Hands made-up reports to applyUpdate and checks what changes on an item, then counts items in an
// Inbox, and at last drives the real state through ingest and start. The applyUpdate tests need no
// fixture, as they work on items built from a path alone. The others share StateFixture under
// alias names, and there make() has to run before state is used, with files and options prepared
// ahead of it. Results that arrive later are awaited with waitUntil or ready, and signal spies
// count how often something was told.
FolderCandidate folder(const std::string& path) { return FolderCandidate{path, 0.5, {path}}; }

struct NameCase {
    const char* what;
    std::string name;  // the item's name before the report ("" stays empty)
    // No value means the report says nothing about names; an empty list is a report that found
    // none.
    std::optional<std::vector<std::string>> suggestions;
    std::string expectedName;
};

TEST(ApplyUpdate, NameRules) {
    // Together the rows give the rule: the first proposal replaces a name that is empty, is still
    // the file's base name or stands in the new list. With {"B", "C"}, "C" becomes "B", while "A"
    // stays.
    const std::vector<NameCase> cases{
        {"base name gives way to the first proposal", "Scan_0001",
         std::vector<std::string>{"2025-03-14 Stadtwerke Beispiel Rechnung", "Stadtwerke Beispiel Abschlag"},
         "2025-03-14 Stadtwerke Beispiel Rechnung"},
        {"an empty list leaves the name", "Scan_0001", std::vector<std::string>{}, "Scan_0001"},
        {"a typed name not in the list is kept", "Mein Name", std::vector<std::string>{"B", "C"}, "Mein Name"},
        {"a name equal to the second entry becomes the first", "C", std::vector<std::string>{"B", "C"}, "B"},
        {"an earlier proposal not in the new list is kept", "A", std::vector<std::string>{"B", "C"}, "A"},
        {"an empty name becomes the first entry", "", std::vector<std::string>{"B", "C"}, "B"},
        {"no suggestions leave everything", "Scan_0001", std::nullopt, "Scan_0001"},
    };
    for (const NameCase& c : cases) {
        // The path is the same for every row, so "Scan_0001" is the base name that a row's name is
        // measured against.
        InboxItem item = InboxItem::forFile("/scans/Scan_0001.pdf");
        item.name = c.name;
        PipelineUpdate update{.status = ItemStatus::analyzing(), .suggestions = c.suggestions};
        applyUpdate(item, update);
        EXPECT_EQ(item.name, c.expectedName) << c.what;
        // Without a list there is nothing to compare with; an empty list is still compared and
        // must arrive as empty.
        if (c.suggestions) {
            EXPECT_EQ(item.suggestions, *c.suggestions) << c.what;
        }
    }
}

TEST(ApplyUpdate, FolderRulesAndStatusOnlyReports) {
    InboxItem item = InboxItem::forFile("/scans/a.pdf");
    applyUpdate(item, {.status = ItemStatus::analyzing(), .folders = std::vector{folder("/X"), folder("/Y")}});
    EXPECT_EQ(item.chosenFolder, std::filesystem::path("/X"));
    // The new list no longer holds /X, so this tells keeping the choice apart from merely finding
    // it again. The candidates themselves are replaced, which is why /Y is in front afterwards.
    applyUpdate(item, {.status = ItemStatus::ready(), .folders = std::vector{folder("/Y"), folder("/Z")}});
    EXPECT_EQ(item.chosenFolder, std::filesystem::path("/X")) << "a chosen folder is kept";
    EXPECT_EQ(item.folders.front().url, std::filesystem::path("/Y"));

    InboxItem empty = InboxItem::forFile("/scans/b.pdf");
    // The list is present but empty: there is no first entry to choose, and the choice has to stay
    // unset.
    applyUpdate(empty, {.status = ItemStatus::analyzing(), .folders = std::vector<FolderCandidate>{}});
    EXPECT_FALSE(empty.chosenFolder);

    InboxItem plain = InboxItem::forFile("/scans/c.pdf");
    InboxItem before = plain;
    // Only the status is set; the fields left out are empty optionals and must not clear what the
    // item holds.
    applyUpdate(plain, {.status = ItemStatus::reading()});
    EXPECT_EQ(plain.status, ItemStatus::reading());
    plain.status = before.status;
    EXPECT_EQ(plain.name, before.name);
    EXPECT_EQ(plain.text, before.text);
    EXPECT_FALSE(plain.source);
}

TEST(ApplyUpdate, ReportsNeverTurnBackAFilingOrFiledItem) {
    for (const ItemStatus& status : {ItemStatus::filing(), ItemStatus::done("/Ablage/x.pdf")}) {
        InboxItem item = InboxItem::forFile("/scans/x.pdf");
        item.status = status;
        applyUpdate(item, {.status = ItemStatus::ready(), .suggestions = std::vector<std::string>{"Neu"}});
        EXPECT_EQ(item.status, status);
        // "x" is still the base name, which would give way to "Neu" in an item that takes reports.
        EXPECT_EQ(item.name, "x");
    }
    // After a failed move the error stays in view, and the analysis still reaches the card.
    InboxItem failed = InboxItem::forFile("/scans/x.pdf");
    failed.status = ItemStatus::failed("Den Zielordner gibt es nicht mehr.");
    applyUpdate(failed, {.status = ItemStatus::ready(), .suggestions = std::vector<std::string>{"Neu"}});
    EXPECT_EQ(failed.status, ItemStatus::failed("Den Zielordner gibt es nicht mehr."));
    EXPECT_EQ(failed.suggestions, std::vector<std::string>{"Neu"});
    EXPECT_EQ(failed.name, "Neu");
}

using InboxFigures = StateFixture;

TEST_F(InboxFigures, ProgressOpenAndBusyCounts) {
    make();
    Inbox inbox(*state);
    EXPECT_FALSE(inbox.progress());
    auto add = [&](ItemStatus status) {
        InboxItem item = InboxItem::forFile("/x/" + QUuid::createUuid().toString().toStdString() + ".pdf");
        item.status = status;
        inbox.add(item);
    };
    add(ItemStatus::ready());
    EXPECT_FALSE(inbox.progress()) << "ready items do not count";
    add(ItemStatus::queued());
    add(ItemStatus::filing());
    // The ready item is left out, so the half comes from the queued and the filing item alone.
    EXPECT_DOUBLE_EQ(*inbox.progress(), 0.5);
    EXPECT_EQ(inbox.busyCount(), 1u);

    Inbox three(*state);
    for (const ItemStatus& status : {ItemStatus::ready(), ItemStatus::failed("x"), ItemStatus::done("/y")}) {
        InboxItem item = InboxItem::forFile("/x/" + status.label() + ".pdf");
        item.status = status;
        three.add(item);
    }
    // Ready and failed items are open, a done one is not. The items of the first inbox do not
    // count here, although both stand on the same state.
    EXPECT_EQ(three.openCount(), 2u);
}

using Ingest = StateFixture;

TEST_F(Ingest, OneItemPerFileNamedAfterItAndOnlyRegularFiles) {
    make();
    QSignalSpy added(state.get(), &AppState::itemAdded);
    // The name each item comes with: the analysis, which may be back before the next ingest is,
    // names it anew.
    std::vector<std::string> named;
    QObject::connect(state.get(), &AppState::itemAdded, [&](const QUuid& id) { named.push_back(state->item(id)->name); });
    // The content is no PDF, yet an item is made: taking a file in does not depend on its being
    // readable.
    const auto letter = temp.writeFile("Eingang/Rechnung März.pdf", "kein pdf");
    ingest(letter);
    ingest(letter);
    ASSERT_EQ(state->items().size(), 1u);
    EXPECT_EQ(named, std::vector<std::string>{"Rechnung März"});
    EXPECT_EQ(added.count(), 1);

    ingest(temp.writeFile("Eingang/notiz.txt"));
    const auto fifo = temp / "Eingang/pipe.pdf";
    // The pipe bears a .pdf name, so the ending alone would let it in. Opening a pipe to read can
    // block until a writer comes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ingest(fifo);
    const auto link = temp / "Eingang/link.pdf";
    std::filesystem::create_symlink(letter, link);
    ingest(link);
    ingest(temp / "Eingang/scan.2025.PDF");  // not there (yet): still an item
    // Six calls to ingest leave two items. Of the last name only the final ending goes, in
    // capitals too: "scan.2025.PDF" gives "scan.2025".
    ASSERT_EQ(state->items().size(), 2u);
    EXPECT_EQ(named, (std::vector<std::string>{"Rechnung März", "scan.2025"}));
}

// Every item keeps its preview for as long as it waits, a thousand items a thousand previews: each
// is drawn at the size the card shows it (its frame times the screen's pixel ratio), never larger.
TEST_F(Ingest, PreviewsAreDrawnAtTheSizeTheCardShows) {
    // Has to be set before make(), so that previews are really drawn and have a size worth
    // measuring.
    fakePreviews = false;
    PdfPage turned = textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711", "Datum: 14.03.2025"});
    turned.rotate = 90;
    QImage photo(3000, 2000, QImage::Format_RGB32);
    photo.fill(Qt::white);
    // The second frame is the first one doubled, as on a screen with a pixel ratio of 2.
    for (const QSize frame : {QSize(84, 112), QSize(168, 224)}) {
        SCOPED_TRACE(frame.width());
        const auto folder = temp / ("Eingang" + std::to_string(frame.width()));
        std::filesystem::create_directories(folder);
        writePdf(folder / "brief.pdf", {textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711", "Datum: 14.03.2025"})});
        writePdf(folder / "quer.pdf", {turned});
        ASSERT_TRUE(photo.save(QString::fromStdString((folder / "foto.png").string())));
        make(AppStateOptions{.thumbnailSize = frame});
        for (const char* name : {"brief.pdf", "quer.pdf", "foto.png"}) {
            const QUuid id = ready(folder / name);
            const InboxItem* item = state->item(id);
            ASSERT_NE(item, nullptr);
            const QSize preview = item->thumbnail.size();
            // expandedTo takes the larger width and the larger height, so the result equals the
            // frame only if the preview exceeds it in neither. For 84x112, a preview of 84x56
            // passes and one of 85x56 gives 85x112 and fails.
            EXPECT_TRUE(frame.expandedTo(preview) == frame) << name << " " << preview.width() << "x" << preview.height();
            // One pixel is allowed for rounding. The 3000x2000 photo fits 84x112 as 84x56 and
            // passes by its width; 42x56 would fail both ways.
            EXPECT_TRUE(preview.width() >= frame.width() - 1 || preview.height() >= frame.height() - 1)
                << name << " fills its frame one way: " << preview.width() << "x" << preview.height();
        }
    }
}

}  // namespace
}  // namespace fildor::testing

namespace fildor::testing {
namespace {

using LaunchMessage = StateFixture;

// Documents enough that the file has pages beyond its schema, then a run of them overwritten.
void damageDeepInside(const std::filesystem::path& file) {
    {
        // The inner block closes the store before the raw bytes are touched, so that its pages are
        // in the file and no open connection writes over the damage.
        Store filled(file);
        for (int i = 0; i < 60; ++i) {
            filled.index(std::to_string(i), "/D/Brief " + std::to_string(i) + ".pdf", std::string(2000, 'x'), "", "",
                         std::nullopt, std::nullopt);
        }
    }
    // Opening for reading and writing keeps the content; writing alone would empty the file.
    std::fstream bytes(file, std::ios::binary | std::ios::in | std::ios::out);
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(file));
    // Spoils the first 256 of every 512 bytes in the middle half. The first quarter, with the
    // database header, stays whole, so the file still looks like a database when opened.
    for (std::streamoff at = size / 4; at < size * 3 / 4; at += 512) {
        bytes.seekp(at);
        bytes << std::string(256, '\xA5');
    }
}

// A database found damaged is set aside by the check that runs beside the start; the panel's
// message line says so once, whether the file is no database at all or broken deep inside.
TEST_F(LaunchMessage, DamagedDatabaseIsToldOnceAfterStart) {
    const std::filesystem::path file = temp / "fildor.sqlite";
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const std::vector<Case> cases{
        {"not a database", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); }},
        {"pages overwritten", [&] { damageDeepInside(file); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // Users go before what they use: the state, then the pipeline, then the store, whose file
        // may be removed only once it is closed.
        state.reset();
        pipeline.reset();
        store.reset();
        std::filesystem::remove(file);
        // Runs after the removal, so each row starts without the file the row before it left.
        row.damage();
        store = std::make_unique<Store>(file);
        make();
        ASSERT_FALSE(state->message());
        // Attached before start(), or a message told early would be missed in the count.
        QSignalSpy changed(state.get(), &AppState::messageChanged);
        state->start();
        drainScanWatch();
        ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
        EXPECT_NE(state->message()->find("beschädigt"), std::string::npos) << *state->message();
        // Leaves time for a second message to turn up; without the pause a count of 1 would prove
        // little.
        settle(std::chrono::milliseconds(50));
        EXPECT_EQ(changed.count(), 1);
        // The state has already taken the notice from the store, so none is left to be told again.
        EXPECT_FALSE(store->takeNotice());
    }
}

}  // namespace
}  // namespace fildor::testing
