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
#include "support/DescribedProfiles.h"
#include "support/TemporaryFolder.h"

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

}  // namespace
}  // namespace fildor
