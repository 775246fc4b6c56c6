#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "core/DirectoryListing.h"
#include "core/FolderIndex.h"
#include "support/FakeClock.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::TemporaryFolder;
using namespace std::chrono_literals;

std::vector<std::string> paths(const std::vector<FolderProfile>& profiles) {
    std::vector<std::string> out;
    for (const auto& profile : profiles) out.push_back(profile.url.string());
    return out;
}

// Names of the visible sub-folders of `folder` in the order the file system lists them.
std::vector<std::string> listedFolders(const fs::path& folder) {
    std::vector<std::string> out;
    const auto listing = DirectoryListing::list(folder.string(), false);
    for (const auto& entry : listing->entries) {
        if (entry.isDirectory) out.push_back(entry.name);
    }
    return out;
}

void setAge(const fs::path& file, std::chrono::seconds age) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

bool waitForScans(FolderIndex& index, std::uint64_t count) {
    for (int i = 0; i < 5000; ++i) {
        if (index.publishedScans() >= count) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(FolderIndexScan, WalksDepthFirstSkippingHiddenAndNotEnteringPackages) {
    TemporaryFolder tmp;
    tmp.makeFolder("A/x");
    tmp.makeFolder(".git/objects");
    tmp.writeFile("Werkzeug.app/Info.plist");
    tmp.makeFolder("Werkzeug.app/Contents/Tiefer");
    tmp.writeFile("B/.versteckt/geheim.pdf");

    const auto root = tmp.path().string();
    std::vector<std::string> expected{root};
    for (const auto& name : listedFolders(tmp.path())) {
        expected.push_back(root + "/" + name);
        if (name == "A") expected.push_back(root + "/A/x");
    }
    const auto profiles = FolderIndex::scan({tmp.path()}, 10);
    EXPECT_EQ(paths(profiles), expected);
    ASSERT_EQ(expected.size(), 5u);  // root, A, A/x, B, Werkzeug.app
}

TEST(FolderIndexScan, PackageProfileListsItsDirectEntries) {
    TemporaryFolder tmp;
    tmp.writeFile("Werkzeug.app/Info.plist");
    tmp.writeFile("Werkzeug.app/Contents/Tiefer/x.txt");
    const auto profiles = FolderIndex::scan({tmp.path()}, 10);
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[1].url, tmp / "Werkzeug.app");
    EXPECT_EQ(profiles[1].recentNames, std::vector<std::string>{"Info"});
}

TEST(FolderIndexScan, ProfileHoldsTheTenNewestBaseNamesNewestFirst) {
    TemporaryFolder tmp;
    for (int i = 0; i < 12; ++i) {
        setAge(tmp.writeFile("Datei " + std::to_string(i) + ".pdf"), std::chrono::seconds(1000 * (i + 1)));
    }
    tmp.makeFolder("Unterordner");
    tmp.writeFile(".DS_Store");
    tmp.writeFile("archiv.tar.gz");
    setAge(tmp / "archiv.tar.gz", 500s);

    const auto profiles = FolderIndex::scan({tmp.path()}, 10);
    ASSERT_EQ(profiles.size(), 2u);
    std::vector<std::string> expected{"archiv.tar"};
    for (int i = 0; i < 9; ++i) expected.push_back("Datei " + std::to_string(i));
    EXPECT_EQ(profiles[0].recentNames, expected);
}

TEST(FolderIndexScan, EqualDatesKeepListingOrder) {
    TemporaryFolder tmp;
    const auto when = fs::file_time_type::clock::now() - 100s;
    for (const char* name : {"c.pdf", "a.pdf", "b.pdf", "d.pdf"}) fs::last_write_time(tmp.writeFile(name), when);
    std::vector<std::string> names;
    const auto listing = DirectoryListing::list(tmp.path().string(), false);
    for (const auto& entry : listing->entries) names.push_back(DirectoryListing::baseName(entry.name));
    EXPECT_EQ(FolderIndex::scan({tmp.path()}, 10)[0].recentNames, names);
}

TEST(FolderIndexScan, MissingUnreadableOrFileRootsGiveOneEmptyProfile) {
    TemporaryFolder tmp;
    const auto file = tmp.writeFile("datei.pdf");
    for (const auto& root : {tmp / "fehlt", file}) {
        const auto profiles = FolderIndex::scan({root}, 10);
        ASSERT_EQ(profiles.size(), 1u) << root;
        EXPECT_EQ(profiles[0].url, root);
        EXPECT_TRUE(profiles[0].recentNames.empty());
    }
    EXPECT_TRUE(FolderIndex::scan({}, 10).empty());
}

TEST(FolderIndexScan, UnreadableSubFolderIsListedWithoutNamesOrChildren) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TemporaryFolder tmp;
    tmp.writeFile("Gesperrt/Innen/a.pdf");
    fs::permissions(tmp / "Gesperrt", fs::perms::none);
    const auto profiles = FolderIndex::scan({tmp.path()}, 10);
    fs::permissions(tmp / "Gesperrt", fs::perms::owner_all);
    EXPECT_EQ(paths(profiles), (std::vector<std::string>{tmp.path().string(), (tmp / "Gesperrt").string()}));
}

TEST(FolderIndexScan, SymbolicLinksAreNeverFollowed) {
    TemporaryFolder tmp;
    tmp.makeFolder("A");
    fs::create_directory_symlink(tmp.path(), tmp / "A/Schleife");
    fs::create_directory_symlink(tmp / "A", tmp / "Verweis");
    const auto profiles = FolderIndex::scan({tmp.path()}, 10);
    EXPECT_EQ(paths(profiles), (std::vector<std::string>{tmp.path().string(), (tmp / "A").string()}));
    // A link counts as a file in its folder's names.
    EXPECT_EQ(profiles[1].recentNames, std::vector<std::string>{"Schleife"});
}

TEST(FolderIndexScan, NestedRootsAppearTwice) {
    TemporaryFolder tmp;
    tmp.makeFolder("A/B");
    const auto profiles = FolderIndex::scan({tmp.path(), tmp / "A"}, 0);
    const auto a = (tmp / "A").string();
    const auto b = (tmp / "A/B").string();
    EXPECT_EQ(paths(profiles), (std::vector<std::string>{tmp.path().string(), a, b, a, b}));
}

TEST(FolderIndexScan, TrailingSeparatorOfARootIsDropped) {
    TemporaryFolder tmp;
    tmp.makeFolder("A");
    FolderIndex index;
    index.setRoots({tmp.path().string() + "/"});
    EXPECT_EQ(index.roots(), std::vector<fs::path>{tmp.path()});
    index.rebuildNow();
    EXPECT_EQ(paths(index.profiles()),
              (std::vector<std::string>{tmp.path().string(), (tmp / "A").string()}));
}

TEST(FolderIndexFileNames, TakesFilesInListingOrderUpToTheLimit) {
    TemporaryFolder tmp;
    tmp.writeFile("b.pdf");
    tmp.makeFolder("Ordner");
    tmp.writeFile("a.pdf");
    tmp.writeFile(".versteckt.pdf");
    std::vector<std::string> files;
    const auto listing = DirectoryListing::list(tmp.path().string(), false);
    for (const auto& entry : listing->entries) {
        if (!entry.isDirectory) files.push_back(entry.name);
    }
    EXPECT_EQ(FolderIndex::fileNames(tmp.path(), 2), files);
    EXPECT_EQ(FolderIndex::fileNames(tmp.path(), 1), std::vector<std::string>{files[0]});
    EXPECT_TRUE(FolderIndex::fileNames(tmp / "fehlt", 8).empty());
}

TEST(DirectoryListingNames, BaseNameAndPackages) {
    EXPECT_EQ(DirectoryListing::baseName("Rechnung 2024.pdf"), "Rechnung 2024");
    EXPECT_EQ(DirectoryListing::baseName("archiv.tar.gz"), "archiv.tar");
    EXPECT_EQ(DirectoryListing::baseName("ohne"), "ohne");
    EXPECT_TRUE(DirectoryListing::isPackageName("Werkzeug.app"));
    EXPECT_TRUE(DirectoryListing::isPackageName("Plugin.BUNDLE"));
    EXPECT_FALSE(DirectoryListing::isPackageName(".app"));
    EXPECT_FALSE(DirectoryListing::isPackageName("Rechnungen"));
}

// A watcher that the test triggers by hand.
struct ManualWatcher : ChangeWatcher {
    ChangeWatcher::Handler handler;
    std::vector<std::string> paths;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    void stop() override { *stopped = true; }
};

class FolderIndexRebuild : public ::testing::Test {
protected:
    ChangeWatcherFactory factory() {
        return [this](const std::vector<std::string>& paths, std::chrono::milliseconds latency,
                      ChangeWatcher::Handler handler) {
            EXPECT_EQ(latency, 500ms);
            auto watcher = std::make_unique<ManualWatcher>();
            watcher->handler = std::move(handler);
            watcher->paths = paths;
            stops.push_back(watcher->stopped);
            watchedPaths.push_back(paths);
            latestHandler = watcher->handler;
            return watcher;
        };
    }
    FakeClock clock;
    // What the index did with the watchers it made (the watchers themselves belong to the index).
    std::vector<std::shared_ptr<std::atomic<bool>>> stops;
    std::vector<std::vector<std::string>> watchedPaths;
    ChangeWatcher::Handler latestHandler;
};

TEST_F(FolderIndexRebuild, TwoSetRootsWithinTheDelayGiveOneScanOfTheSecondRoots) {
    TemporaryFolder first;
    TemporaryFolder second;
    FolderIndex index(factory(), clock);
    index.setRoots({first.path().string()});
    clock.waitForSleepers(1);
    clock.advance(500ms);
    index.setRoots({second.path().string()});
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_TRUE(*stops[0]);
    EXPECT_FALSE(*stops[1]);
    EXPECT_EQ(watchedPaths[1], std::vector<std::string>{second.path().string()});
    clock.waitForSleepers(1);
    clock.advance(500ms);
    EXPECT_EQ(index.publishedScans(), 0u);
    EXPECT_TRUE(index.profiles().empty());
    clock.advance(300ms);
    ASSERT_TRUE(waitForScans(index, 1));
    EXPECT_EQ(paths(index.profiles()), std::vector<std::string>{second.path().string()});
    EXPECT_EQ(index.publishedScans(), 1u);
}

TEST_F(FolderIndexRebuild, ChangesEveryHalfSecondDelayTheScanUntilTheyStop) {
    TemporaryFolder tmp;
    FolderIndex index(factory(), clock);
    index.setRoots({tmp.path().string()});
    for (int i = 0; i < 20; ++i) {
        clock.waitForSleepers(1);
        clock.advance(500ms);
        latestHandler({(tmp / "neu.pdf").string()});
        // The handler only posts; a read through the worker runs after the rescheduling.
        EXPECT_EQ(index.publishedScans(), 0u);
    }
    clock.waitForSleepers(1);
    clock.advance(799ms);
    EXPECT_EQ(index.publishedScans(), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(waitForScans(index, 1));
    EXPECT_EQ(index.profiles().size(), 1u);
}

TEST_F(FolderIndexRebuild, EmptyRootsPublishAnEmptyListAfterTheDelay) {
    FolderIndex index(factory(), clock);
    index.setRoots({});
    clock.waitForSleepers(1);
    clock.advance(800ms);
    ASSERT_TRUE(waitForScans(index, 1));
    EXPECT_TRUE(index.profiles().empty());
}

TEST_F(FolderIndexRebuild, DestroyingTheIndexStopsItsWatcherAndPendingRebuild) {
    TemporaryFolder tmp;
    std::shared_ptr<std::atomic<bool>> stopped;
    {
        FolderIndex index(factory(), clock);
        index.setRoots({tmp.path().string()});
        stopped = stops.back();
        clock.waitForSleepers(1);
    }
    EXPECT_TRUE(*stopped);
}

}  // namespace
}  // namespace fildor
