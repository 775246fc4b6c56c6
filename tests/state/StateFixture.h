#pragma once
// One application state over real parts (a SQLite store, the pipeline with the rule engine, real
// folders) and the doubles of StateFakes.h, in a fresh temporary folder per test.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "app/AppState.h"
#include "app/ScanFolderMemory.h"
#include "state/StateFakes.h"
#include "support/FakeClock.h"
#include "support/MemorySecretStore.h"
#include "support/TemporaryFolder.h"
#include "app/FakeBackends.h"

namespace fildor::testing {

class StateFixture : public ::testing::Test {
protected:
    TemporaryFolder temp;
    MemorySecretStore secrets;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<Store> store;
    FolderIndex index;
    // Another index for the state and the pipeline to use instead of `index` (set before make()).
    FolderIndex* indexInUse = nullptr;
    FakeBackends backends;
    std::unique_ptr<Pipeline> pipeline;
    RenameMover mover;
    // Another mover for the state to use instead of `mover` (set before make()).
    FileMover* moverInUse = nullptr;
    RecordingNotifier notifier;
    RecordingMail mail;
    FakeContacts contacts;
    RecordingDesktop desktop;
    FakeAnswers answers;
    ManualTimers timers;
    FakeClock clock{std::chrono::system_clock::time_point{std::chrono::hours(24 * 20000)}};
    ManualWatchers watchers;
    // Another maker of the scan folder's watchers instead of `watchers` (set before make()).
    ChangeWatcherFactory watcherFactoryInUse;
    // A tiny fixed picture instead of drawing each document's preview (set false before make()).
    bool fakePreviews = true;
    std::unique_ptr<AppState> state;

    std::filesystem::path scan() const { return temp / "Scans"; }
    std::filesystem::path archive() const { return temp / "Ablage"; }

    void SetUp() override {
        settings = std::make_unique<AppSettings>(temp / "settings.json", secrets, temp.path().string());
        settings->setScanFolder(scan().string());
        settings->setLocalEngine("rules");
        store = std::make_unique<Store>(temp / "fildor.sqlite");
        std::filesystem::create_directories(archive());
    }

    // Builds the state; call after adjusting settings or the pipeline's options.
    void make(AppStateOptions options = {}, Pipeline::Options pipelineOptions = {}) {
        FolderIndex& folders = indexInUse ? *indexInUse : index;
        if (!pipeline) pipeline = std::make_unique<Pipeline>(folders, *store, backends, std::move(pipelineOptions));
        if (fakePreviews && !options.thumbnail)
            options.thumbnail = [](const std::filesystem::path&) { return QImage(4, 4, QImage::Format_RGB32); };
        state = std::make_unique<AppState>(
            AppStateServices{.settings = *settings,
                             .store = *store,
                             .index = folders,
                             .pipeline = *pipeline,
                             .mover = moverInUse ? *moverInUse : mover,
                             .notifier = notifier,
                             .mail = mail,
                             .contacts = contacts,
                             .desktop = desktop,
                             .answers = answers,
                             .timers = timers,
                             .clock = clock,
                             .watcherFactory = watcherFactoryInUse ? watcherFactoryInUse : watchers.factory()},
            std::move(options));
        timers.afterEach = [this] { drainScanWatch(); };
    }

    // Hands the watcher's reports made so far (queued calls to the state, as they come from the
    // watcher's thread) to the state now, so that the looks they ask for are under way.
    void deliverReports() {
        if (state) QCoreApplication::sendPostedEvents(state.get(), QEvent::MetaCall);
    }
    // Lets the reports made so far arrive, the scan-folder watch's looks under way (made on its
    // workers) come back and be decided, and the files added by hand be read and enter the inbox.
    // A look's result is counted off on the main thread, so no look is under way once this returns.
    void drainScanWatch() {
        if (!state) return;
        deliverReports();
        if (!waitUntil([&] { return !state->scanFolderLooking() && !state->readingChosenFiles(); },
                       std::chrono::seconds(20)))
            ADD_FAILURE() << "the scan folder's looks or the files added by hand did not come back";
        QCoreApplication::processEvents();
    }
    // Adds `file` by hand, as the dialog does, and waits until it has been read.
    void ingest(const std::filesystem::path& file) {
        state->ingest(file);
        drainScanWatch();
    }

    void TearDown() override {
        state.reset();
        pipeline.reset();
    }

    // The first item whose file is `file`, or null.
    const InboxItem* itemFor(const std::filesystem::path& file) const {
        for (const InboxItem& item : state->items())
            if (item.url == file) return &item;
        return nullptr;
    }

    // How long ready() and fileAndWait() wait: a limit for a hang, not for speed. An unoptimised
    // sanitizer build on a busy machine reads and draws a large picture several times as slowly.
    static constexpr std::chrono::seconds kWorkLimit{60};

    // Takes `file` in and waits until the pipeline has made it ready.
    QUuid ready(const std::filesystem::path& file) {
        ingest(file);
        const InboxItem* item = itemFor(file);
        EXPECT_NE(item, nullptr);
        if (!item) return {};
        const QUuid id = item->id;
        EXPECT_TRUE(waitUntil([&] {
            const InboxItem* current = state->item(id);
            return current && current->status == ItemStatus::ready();
        }, kWorkLimit));
        return id;
    }

    // Waits until the item `id` is ready; false when it is not by then or has left the inbox.
    bool becomesReady(const QUuid& id, std::chrono::milliseconds limit = kWorkLimit) {
        const bool ended = waitUntil([&] {
            const InboxItem* item = state->item(id);
            return !item || item->status == ItemStatus::ready();
        }, limit);
        return ended && state->item(id) != nullptr;
    }

    // Files the item and waits until the move's result has arrived.
    void fileAndWait(const QUuid& id, const std::string& name, const std::filesystem::path& folder) {
        state->file(id, name, folder);
        EXPECT_TRUE(waitUntil([&] {
            const InboxItem* item = state->item(id);
            return !item || item->status.kind() == ItemStatus::Kind::done ||
                   item->status.kind() == ItemStatus::Kind::failed;
        }, kWorkLimit));
        // A move that found another file at the path has the watch read it: that first look is
        // back before the test changes the file again.
        drainScanWatch();
    }
};

}  // namespace fildor::testing
