#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/inotify.h>

#include "platform/FSWatcher.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using namespace std::chrono_literals;

// Collects deliveries and lets the test wait for them.
class Deliveries {
public:
    ChangeWatcher::Handler handler() {
        return [this](const std::vector<std::string>& paths) {
            std::lock_guard lock(mutex_);
            batches_.push_back(paths);
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }
    // Waits until some delivered path satisfies `wanted`.
    bool waitFor(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& batch : batches_) {
                if (std::any_of(batch.begin(), batch.end(), wanted)) return true;
            }
            return false;
        });
    }
    bool waitForPath(const fs::path& path) {
        return waitFor([&](const std::string& p) { return p == path.string(); });
    }
    std::vector<std::vector<std::string>> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> batches_;
    std::vector<std::thread::id> threads_;
};

TEST(FSWatcher, ReportsChangedFilesDeepBelowTheRootOnABackgroundThread) {
    TemporaryFolder tmp;
    tmp.makeFolder("A/B");
    Deliveries deliveries;
    FSWatcher watcher({tmp.path().string()}, 20ms, deliveries.handler());
    EXPECT_EQ(watcher.watchCount(), 3u);
    tmp.writeFile("A/B/neu.pdf");
    ASSERT_TRUE(deliveries.waitForPath(tmp / "A/B/neu.pdf"));
    EXPECT_NE(deliveries.threads().front(), std::this_thread::get_id());
}

TEST(FSWatcher, GathersABurstIntoOneDeliveryWithEachPathOnce) {
    TemporaryFolder tmp;
    Deliveries deliveries;
    FSWatcher watcher({tmp.path().string()}, 500ms, deliveries.handler());
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) tmp.writeFile(name);
    ASSERT_TRUE(deliveries.waitForPath(tmp / "c.pdf"));
    const auto batches = deliveries.batches();
    ASSERT_EQ(batches.size(), 1u);
    auto paths = batches[0];
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{(tmp / "a.pdf").string(), (tmp / "b.pdf").string(),
                                               (tmp / "c.pdf").string()}));
}

TEST(FSWatcher, NewFoldersAreWatchedAndWhatTheyAlreadyHoldIsReported) {
    TemporaryFolder tmp;
    TemporaryFolder elsewhere;
    Deliveries deliveries;
    FSWatcher watcher({tmp.path().string()}, 20ms, deliveries.handler());
    // A tree made elsewhere and moved in at once: its files never give events of their own.
    elsewhere.writeFile("Paket/Innen/alt.pdf");
    fs::rename(elsewhere / "Paket", tmp / "Paket");
    ASSERT_TRUE(deliveries.waitForPath(tmp / "Paket/Innen/alt.pdf"));
    // And the new folders are watched from now on.
    tmp.writeFile("Paket/Innen/neu.pdf");
    ASSERT_TRUE(deliveries.waitForPath(tmp / "Paket/Innen/neu.pdf"));
}

TEST(FSWatcher, StopIsIdempotentAndNoHandlerRunsAfterIt) {
    TemporaryFolder tmp;
    std::atomic<int> calls{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> lateCall{false};
    FSWatcher watcher({tmp.path().string()}, 1ms, [&](const std::vector<std::string>&) {
        ++calls;
        std::this_thread::sleep_for(20ms);
        if (stopped) lateCall = true;
    });
    tmp.writeFile("a.pdf");
    for (int i = 0; i < 5000 && calls == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(calls, 0);
    tmp.writeFile("b.pdf");
    watcher.stop();
    stopped = true;
    tmp.writeFile("c.pdf");
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(lateCall);
    EXPECT_FALSE(watcher.isRunning());
    watcher.stop();
}

TEST(FSWatcher, NoPathsNeverReportAndAMissingPathIsNotWatchedYet) {
    Deliveries deliveries;
    {
        FSWatcher empty({}, 10ms, deliveries.handler());
        EXPECT_FALSE(empty.isRunning());
        empty.stop();
        empty.stop();
    }
    TemporaryFolder tmp;
    FSWatcher missing({(tmp / "fehlt").string()}, 10ms, deliveries.handler());
    EXPECT_EQ(missing.watchCount(), 0u);
    missing.stop();
}

TEST(FSWatcher, AMissingOrVanishedRootIsWatchedAgainOnceItIsBackWithWhatItHolds) {
    struct Case {
        const char* name;
        bool existsAtStart;
        std::function<void(const TemporaryFolder&)> takeAway;
    };
    const std::vector<Case> cases{
        {"missing at start, made later with its parents", false, [](const TemporaryFolder&) {}},
        {"deleted", true, [](const TemporaryFolder& tmp) { fs::remove_all(tmp / "Dokumente/Scans"); }},
        {"parent deleted", true, [](const TemporaryFolder& tmp) { fs::remove_all(tmp / "Dokumente"); }},
        {"moved away", true, [](const TemporaryFolder& tmp) { fs::rename(tmp / "Dokumente/Scans", tmp / "Weg"); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder tmp;
        const fs::path root = tmp / "Dokumente/Scans";
        if (row.existsAtStart) tmp.writeFile("Dokumente/Scans/alt.pdf");
        Deliveries deliveries;
        FSWatcher watcher({root.string()}, 20ms, deliveries.handler());
        row.takeAway(tmp);
        // Made at once, before the watcher can have noticed the folder: found by listing it.
        tmp.writeFile("Dokumente/Scans/Unterordner/zwischendurch.pdf");
        ASSERT_TRUE(deliveries.waitForPath(root / "Unterordner/zwischendurch.pdf"));
        if (fs::exists(tmp / "Weg")) tmp.writeFile("Weg/verschoben.pdf");
        tmp.writeFile("Dokumente/Scans/danach.pdf");
        ASSERT_TRUE(deliveries.waitForPath(root / "danach.pdf"));
        EXPECT_TRUE(deliveries.waitForPath(root / "Unterordner/zwischendurch.pdf"));
        // The folder moved away is no longer reported, least of all under the old name.
        for (const auto& batch : deliveries.batches()) {
            for (const auto& path : batch) EXPECT_EQ(path.find("verschoben"), std::string::npos) << path;
        }
    }
}

TEST(FSWatcher, SymbolicLinkLoopsAndHiddenFoldersAreNotEntered) {
    TemporaryFolder tmp;
    tmp.makeFolder("A");
    tmp.makeFolder(".git/objects");
    fs::create_directory_symlink(tmp.path(), tmp / "A/Schleife");
    Deliveries deliveries;
    FSWatcher watcher({tmp.path().string()}, 10ms, deliveries.handler());
    EXPECT_EQ(watcher.watchCount(), 2u);  // the root and A
}

TEST(FSWatcher, AHandlerMayStopItsOwnWatcher) {
    TemporaryFolder tmp;
    std::atomic<int> calls{0};
    std::unique_ptr<FSWatcher> watcher;
    watcher = std::make_unique<FSWatcher>(std::vector<std::string>{tmp.path().string()}, 1ms,
                                          [&](const std::vector<std::string>&) {
                                              ++calls;
                                              watcher->stop();
                                          });
    tmp.writeFile("a.pdf");
    for (int i = 0; i < 5000 && calls == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(calls, 1);
    watcher->stop();
    EXPECT_FALSE(watcher->isRunning());
}

// A folder moved out of the watched tree takes no watches along: they would report under the old
// names and hold part of the system's limit for nothing. Moved within the tree, it is watched
// under its new name.
TEST(FSWatcher, AFolderMovedAwayGivesUpItsWatchesAndOneMovedWithinIsWatchedUnderItsNewName) {
    TemporaryFolder tmp;
    TemporaryFolder elsewhere;
    tmp.makeFolder("Weg/Innen");
    tmp.makeFolder("Alt/Innen");
    Deliveries deliveries;
    FSWatcher watcher({tmp.path().string()}, 10ms, deliveries.handler());
    ASSERT_EQ(watcher.watchCount(), 5u);
    fs::rename(tmp / "Weg", elsewhere / "Weg");
    fs::rename(tmp / "Alt", tmp / "Neu");
    tmp.writeFile("Neu/Innen/brief.pdf");
    ASSERT_TRUE(deliveries.waitForPath(tmp / "Neu/Innen/brief.pdf"));
    EXPECT_EQ(watcher.watchCount(), 3u);
    elsewhere.writeFile("Weg/Innen/draussen.pdf");
    tmp.writeFile("Neu/danach.pdf");
    ASSERT_TRUE(deliveries.waitForPath(tmp / "Neu/danach.pdf"));
    for (const auto& batch : deliveries.batches()) {
        for (const auto& path : batch) EXPECT_EQ(path.find("draussen"), std::string::npos) << path;
    }
}

// The system's limit of watches, without touching the system's setting: an add-watch call that
// allows `room` watches and then answers as the kernel does at the limit.
FSWatcher::AddWatch limitedTo(int room) {
    auto left = std::make_shared<std::atomic<int>>(room);
    return [left](int fd, const char* path, std::uint32_t mask) {
        if (left->fetch_sub(1) <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    };
}

TEST(FSWatcher, AReachedWatchLimitIsToldAndWhatFitsStaysWatched) {
    struct Case {
        const char* name;
        int room;
        std::size_t watched;
        bool limit;
    };
    const std::vector<Case> cases{
        {"room for all", 100, 4, false},
        {"room for two of four folders", 2, 2, true},
        {"no room at all", 0, 0, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder tmp;
        tmp.makeFolder("A/B");
        tmp.makeFolder("C");
        Deliveries deliveries;
        FSWatcher watcher({tmp.path().string()}, 10ms, deliveries.handler(), limitedTo(row.room));
        EXPECT_EQ(watcher.watchCount(), row.watched);
        EXPECT_EQ(watcher.limitReached(), row.limit);
    }
}

// A share of the watches, given to leave other programs theirs, is kept to like the system's limit
// but told apart from it; whichever comes first stops the watching.
TEST(FSWatcher, AShareOfTheWatchesIsKeptAndToldApartFromTheLimit) {
    struct Case {
        const char* name;
        std::optional<std::size_t> share;
        int room;
        std::size_t watched;
        bool shareReached;
        bool limit;
    };
    const std::vector<Case> cases{
        {"no share", std::nullopt, 100, 4, false, false},
        {"a share for all", 4, 100, 4, false, false},
        {"a share for two of four folders", 2, 100, 2, true, false},
        {"the limit before the share", 3, 1, 1, false, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder tmp;
        tmp.makeFolder("A/B");
        tmp.makeFolder("C");
        Deliveries deliveries;
        FSWatcher watcher({tmp.path().string()}, 10ms, deliveries.handler(), limitedTo(row.room), row.share);
        EXPECT_EQ(watcher.watchCount(), row.watched);
        EXPECT_EQ(watcher.shareReached(), row.shareReached);
        EXPECT_EQ(watcher.limitReached(), row.limit);
    }
}

// The factory asks for the share each time it makes a watcher, after the one before has let go
// of its watches.
TEST(FSWatcher, TheFactoryAsksForTheShareForEachWatcher) {
    TemporaryFolder tmp;
    tmp.makeFolder("A");
    int asked = 0;
    const auto factory = FSWatcher::factory([&]() -> std::optional<std::size_t> { return ++asked; });
    Deliveries deliveries;
    auto first = factory({tmp.path().string()}, 10ms, deliveries.handler());
    EXPECT_TRUE(first->shareReached());
    first->stop();
    auto second = factory({tmp.path().string()}, 10ms, deliveries.handler());
    EXPECT_FALSE(second->shareReached());
    EXPECT_EQ(asked, 2);
}

TEST(FSWatcher, ANewFolderBeyondTheLimitIsToldToo) {
    TemporaryFolder tmp;
    Deliveries deliveries;
    FSWatcher watcher({tmp.path().string()}, 10ms, deliveries.handler(), limitedTo(1));
    EXPECT_FALSE(watcher.limitReached());
    tmp.makeFolder("Neu");
    // The folder itself is reported by its parent's watch, but nothing inside it can be.
    ASSERT_TRUE(deliveries.waitForPath(tmp / "Neu"));
    EXPECT_TRUE(watcher.limitReached());
    EXPECT_EQ(watcher.watchCount(), 1u);
}

// The kernel's queue of events runs over while the watcher's thread is held up in its handler.
TEST(FSWatcher, AQueueThatRanOverIsToldAsLostChanges) {
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    int queued = 16384;
    limitFile >> queued;
    TemporaryFolder tmp;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int calls = 0;
    bool rootReported = false;
    FSWatcher watcher({tmp.path().string()}, 1ms, [&](const std::vector<std::string>& paths) {
        std::unique_lock lock(mutex);
        ++calls;
        if (release) rootReported |= std::find(paths.begin(), paths.end(), tmp.path().string()) != paths.end();
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    tmp.writeFile("erste.txt");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return calls == 1; }));
    }
    EXPECT_FALSE(watcher.takeChangesLost());
    // Each file gives at least its creation and its close.
    for (int i = 0; i < queued / 2 + 100; ++i) tmp.writeFile("f" + std::to_string(i), "");
    {
        std::unique_lock lock(mutex);
        release = true;
        changed.notify_all();
        // The walk that watches again what may have been missed reports the root as changed.
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return rootReported; }));
    }
    EXPECT_TRUE(watcher.takeChangesLost());
    EXPECT_FALSE(watcher.takeChangesLost());
}

TEST(FSWatcher, FactoryMakesAWorkingWatcher) {
    TemporaryFolder tmp;
    Deliveries deliveries;
    auto watcher = FSWatcher::factory()({tmp.path().string()}, 10ms, deliveries.handler());
    tmp.writeFile("x.pdf");
    EXPECT_TRUE(deliveries.waitForPath(tmp / "x.pdf"));
    watcher->stop();
}

}  // namespace
}  // namespace fildor
