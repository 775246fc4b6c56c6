// The folder index kept current by the real inotify watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include "core/FolderIndex.h"
#include "platform/FSWatcher.h"
#include "support/BindMount.h"
#include "support/DescribedProfiles.h"
#include "support/TemporaryFolder.h"
#include "support/UnprivilegedChild.h"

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

}  // namespace
}  // namespace fildor
