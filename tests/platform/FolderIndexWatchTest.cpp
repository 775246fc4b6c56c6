// The folder index kept current by the real inotify watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>

#include "core/FolderIndex.h"
#include "platform/FSWatcher.h"
#include "support/BindMount.h"
#include "support/DescribedProfiles.h"
#include "support/TemporaryFolder.h"
#include "support/UnprivilegedChild.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::described;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < limit;) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// A download that never pauses: a file written every 100 ms, far less than the quiet time the
// index waits for. Folders made, renamed and removed meanwhile still reach the index, which then
// holds what a whole scan finds, although it only ever scanned the whole tree once.
TEST(FolderIndexWatch, ATreeThatNeverStopsChangingStillShowsNewRenamedAndRemovedFolders) {
    TemporaryFolder tmp;
    tmp.writeFile("Download/teil.part");
    tmp.writeFile("Alt/Innen/a.pdf");
    tmp.writeFile("Weg/Innen/b.pdf");
    tmp.writeFile("Bleibt/c.pdf");
    // Short times, so that the test does not wait long; the longest wait is what matters here.
    FolderIndex index(FSWatcher::factory(), Clock::system(),
                      FolderIndexTimings{.rebuildDelay = 400ms, .watchLatency = 20ms, .longestWait = 1500ms});
    index.setRoots({tmp.path().string()});
    ASSERT_TRUE(eventually([&] { return index.publishedScans() > 0; }));

    std::jthread download([&](std::stop_token stop) {
        for (int part = 0; !stop.stop_requested(); ++part) {
            std::ofstream(tmp / "Download/teil.part", std::ios::app) << part;
            std::this_thread::sleep_for(100ms);
        }
    });
    tmp.writeFile("Bleibt/Neu/Tief/neu.pdf");
    fs::rename(tmp / "Alt", tmp / "Umbenannt");
    fs::remove_all(tmp / "Weg");

    const auto expected = [&] { return described(FolderIndex::scan({tmp.path()}, FolderIndex::kRecentNames)); };
    EXPECT_TRUE(eventually([&] { return described(index.profiles()) == expected(); }))
        << ::testing::PrintToString(described(index.profiles()));
    download.request_stop();
    download.join();

    const auto folders = described(index.profiles());
    for (const char* gone : {"/Alt", "/Weg"}) {
        for (const auto& folder : folders) EXPECT_EQ(folder.find(gone), std::string::npos) << folder;
    }
    EXPECT_NE(std::find(folders.begin(), folders.end(), (tmp / "Bleibt/Neu/Tief").string() + ": neu"), folders.end());
    EXPECT_EQ(index.wholeScans(), 1u);
}

// A folder a bind mount shows twice below the root: its changes are reported under the name the
// index lists it by, and listing the mount point's parent again keeps it listed once. Both rows
// together have the walk meet the mount point first in one and its source first in the other.
TEST(FolderIndexWatch, ChangesInABindMountedFolderReachTheList) {
    struct Case {
        const char* source;
        const char* mountParent;
    };
    for (const Case& row : {Case{"A", "B"}, Case{"B", "A"}}) {
        SCOPED_TRACE(std::string("source ") + row.source);
        TemporaryFolder tmp;
        const fs::path source = tmp / row.source;
        const fs::path mountParent = tmp / row.mountParent;
        tmp.writeFile(std::string(row.source) + "/x/alt.pdf");
        tmp.makeFolder(std::string(row.mountParent) + "/M");
        testing::BindMount twice(source, mountParent / "M");
        if (!twice.failure().empty()) GTEST_SKIP() << twice.failure();
        FolderIndex index(FSWatcher::factory(), Clock::system(),
                          FolderIndexTimings{.rebuildDelay = 50ms, .watchLatency = 20ms, .longestWait = 1s});
        index.setRoots({tmp.path().string()});
        ASSERT_TRUE(eventually([&] { return index.publishedScans() > 0; }));
        tmp.writeFile(std::string(row.source) + "/Neu/neu.pdf");
        fs::create_directory(mountParent / "Daneben");
        EXPECT_TRUE(eventually([&] {
            return described(index.profiles()) ==
                   described(FolderIndex::scan({tmp.path()}, FolderIndex::kRecentNames));
        })) << ::testing::PrintToString(described(index.profiles()));
        EXPECT_EQ(index.wholeScans(), 1u);
    }
}

// A folder that could not be read when the index started (its mode, or another account owns it)
// and is made readable later: what is made in it and removed from it from then on reaches the
// list too, as its watch is set up once it can be read.
TEST(FolderIndexWatch, AFolderMadeReadableLaterIsWatchedFromThenOn) {
    struct Case {
        const char* name;
        bool needsRoot;  // only root gives a folder away and takes it back
        std::function<void(const fs::path&)> lock;
        std::function<void(const fs::path&)> unlock;
    };
    const std::vector<Case> cases{
        {"mode 000, then 755", false, [](const fs::path& folder) { ::chmod(folder.c_str(), 0); },
         [](const fs::path& folder) { ::chmod(folder.c_str(), 0755); }},
        {"another account's, then the user's", true,
         [](const fs::path& folder) {
             ::chmod(folder.c_str(), 0700);
             if (::chown(folder.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown");
         },
         [](const fs::path& folder) {
             if (::chown(folder.c_str(), ::geteuid(), ::getegid()) != 0) throw std::runtime_error("chown");
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && ::geteuid() != 0) continue;
        TemporaryFolder tmp;
        tmp.writeFile("Gesperrt/Alt/alt.pdf");
        tmp.makeFolder("Gesperrt/Weg");
        tmp.makeFolder("Offen");
        row.lock(tmp / "Gesperrt");
        const std::string failure = testing::runUnprivileged([&]() -> std::string {
            if (::access((tmp / "Gesperrt").c_str(), R_OK) == 0) return "the locked folder is readable";
            FolderIndex index(FSWatcher::factory(), Clock::system(),
                              FolderIndexTimings{.rebuildDelay = 50ms, .watchLatency = 20ms, .longestWait = 1s});
            const auto matchesScan = [&] {
                return described(index.profiles()) == described(FolderIndex::scan({tmp.path()}, 10));
            };
            index.setRoots({tmp.path().string()});
            if (!eventually([&] { return index.publishedScans() > 0; })) return "no first scan";
            row.unlock(tmp / "Gesperrt");
            // The change of mode or owner itself is reported: the folder is listed with what it holds.
            if (!eventually(matchesScan)) return "the folder made readable is not listed";
            tmp.makeFolder("Gesperrt/Neu");
            tmp.makeFolder("Gesperrt/Alt/Tief");
            fs::remove(tmp / "Gesperrt/Weg");
            if (!eventually(matchesScan)) return "changes inside the folder made readable are missing";
            return "";
        });
        EXPECT_EQ(failure, "");
    }
}

// A watcher kept to a small share of the watches leaves most of the tree unwatched: what is made,
// renamed and removed there reaches the list through looks at the unwatched folders, without
// another whole scan.
TEST(FolderIndexWatch, ChangesBeyondTheWatchShareReachTheListWithoutWholeScans) {
    TemporaryFolder tmp;
    for (int area = 0; area < 5; ++area) {
        for (int topic = 0; topic < 6; ++topic)
            tmp.makeFolder("Bereich " + std::to_string(area) + "/Thema " + std::to_string(topic) + "/2025");
    }
    FolderIndex index(FSWatcher::factory([] { return std::optional<std::size_t>(5); }), Clock::system(),
                      FolderIndexTimings{.rebuildDelay = 50ms, .watchLatency = 20ms, .longestWait = 300ms});
    std::atomic<bool> toldShare = false;
    index.setWatchLimitHandler([&](WatchShortage shortage) { toldShare = shortage == WatchShortage::OwnShare; });
    index.setRoots({tmp.path().string()});
    ASSERT_TRUE(eventually([&] { return index.publishedScans() > 0; }));
    EXPECT_TRUE(toldShare);
    tmp.makeFolder("Bereich 4/Thema 5/2025/Neu/Tief");
    fs::rename(tmp / "Bereich 3/Thema 2", tmp / "Bereich 3/Umbenannt");
    fs::remove(tmp / "Bereich 2/Thema 1/2025");
    tmp.writeFile("Bereich 1/Thema 0/2025/Brief.pdf");
    EXPECT_TRUE(eventually([&] {
        return described(index.profiles()) == described(FolderIndex::scan({tmp.path()}, FolderIndex::kRecentNames));
    })) << ::testing::PrintToString(described(index.profiles()));
    EXPECT_EQ(index.wholeScans(), 1u);
    index.setWatchLimitHandler({});
}

// A root that cannot be read when the index starts is told with its reason; once it can be read
// (its mode changed, or the share it lies on mounted, which gives no event at all) it is watched
// and listed, a folder made in it afterwards reaches the list too, and it is no longer told.
TEST(FolderIndexWatch, ARootThatBecomesReadableIsTakenInAndWatched) {
    for (const bool onShare : {false, true}) {
        SCOPED_TRACE(onShare ? "on a share mounted later" : "mode 000, then 755");
        TemporaryFolder tmp;
        fs::path root;
        int reason = 0;
        std::unique_ptr<testing::BindMount> share;
        std::function<void()> makeReadable;
        if (onShare) {
            // The root lies on the share, below its mount point: missing until the share is mounted.
            tmp.writeFile("Freigabe/Archiv/Alt/alt.pdf");
            tmp.makeFolder("Netz");
            tmp.makeFolder("Probe");
            if (testing::BindMount probe(tmp / "Freigabe", tmp / "Probe"); !probe.failure().empty())
                GTEST_SKIP() << probe.failure();
            root = tmp / "Netz/Archiv";
            reason = ENOENT;
            makeReadable = [&] { share = std::make_unique<testing::BindMount>(tmp / "Freigabe", tmp / "Netz"); };
        } else {
            tmp.writeFile("Archiv/Alt/alt.pdf");
            root = tmp / "Archiv";
            reason = EACCES;
            ::chmod(root.c_str(), 0);
            makeReadable = [&] { ::chmod(root.c_str(), 0755); };
        }
        const auto body = [&]() -> std::string {
            if (::access(root.c_str(), R_OK) == 0) return "the root is readable";
            FolderIndex index(FSWatcher::factory(), Clock::system(),
                              FolderIndexTimings{.rebuildDelay = 50ms,
                                                 .watchLatency = 20ms,
                                                 .longestWait = 1s,
                                                 .firstRootRetry = 50ms,
                                                 .longestRootRetry = 400ms});
            std::mutex mutex;
            std::vector<UnreadableRoot> told;
            index.setUnreadableRootsHandler([&](const std::vector<UnreadableRoot>& roots) {
                std::lock_guard lock(mutex);
                told = roots;
            });
            const auto saysOnly = [&](const std::vector<UnreadableRoot>& expected) {
                std::lock_guard lock(mutex);
                return told == expected;
            };
            index.setRoots({root.string()});
            if (!eventually([&] { return saysOnly({{root, reason}}); })) return "the unreadable root is not told";
            if (index.profiles().size() != 1) return "the unreadable root shows more than itself";
            makeReadable();
            const auto matchesScan = [&] {
                return described(index.profiles()) == described(FolderIndex::scan({root}, 10));
            };
            if (!eventually([&] { return matchesScan() && index.profiles().size() == 2; }))
                return "the root made readable is not listed";
            if (!saysOnly({})) return "the root made readable is still told";
            fs::create_directory(root / "Neu");
            if (!eventually([&] { return matchesScan() && index.profiles().size() == 3; }))
                return "a folder made in the root afterwards is missing";
            index.setUnreadableRootsHandler({});
            return "";
        };
        EXPECT_EQ(onShare ? body() : testing::runUnprivileged(body), "");
    }
}

}  // namespace
}  // namespace fildor
