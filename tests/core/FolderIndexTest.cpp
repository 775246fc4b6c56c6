#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/DirectoryListing.h"
#include "core/FolderIndex.h"
#include "core/FolderTree.h"
#include "support/BindMount.h"
#include "support/FakeClock.h"
#include "support/DescribedProfiles.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::TemporaryFolder;
using testing::described;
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

// After a change on disk, listing again the folders its reports touched gives exactly what a whole
// scan gives. `change` makes the change and returns the paths the watcher reports for it.
TEST(FolderTreeRelist, ListingTheTouchedFoldersAgainMatchesAWholeScan) {
    struct Case {
        const char* name;
        std::function<std::vector<fs::path>(const TemporaryFolder&)> change;
    };
    const std::vector<Case> cases{
        {"a folder made deep below, with a folder inside it",
         [](const TemporaryFolder& tmp) {
             tmp.writeFile("A/x/Neu/Tief/brief.pdf");
             return std::vector<fs::path>{tmp / "A/x/Neu", tmp / "A/x/Neu/Tief", tmp / "A/x/Neu/Tief/brief.pdf"};
         }},
        {"a folder renamed, with what it holds",
         [](const TemporaryFolder& tmp) {
             fs::rename(tmp / "A", tmp / "Umbenannt");
             return std::vector<fs::path>{tmp / "A", tmp / "Umbenannt"};
         }},
        {"a folder moved into another one",
         [](const TemporaryFolder& tmp) {
             fs::rename(tmp / "B", tmp / "A/x/B");
             return std::vector<fs::path>{tmp / "B", tmp / "A/x/B"};
         }},
        {"a folder removed with everything below it",
         [](const TemporaryFolder& tmp) {
             fs::remove_all(tmp / "A");
             return std::vector<fs::path>{tmp / "A/x/alt.pdf", tmp / "A/x", tmp / "A/rechnung.pdf", tmp / "A"};
         }},
        {"a folder removed and made again under the same name",
         [](const TemporaryFolder& tmp) {
             fs::remove_all(tmp / "A");
             tmp.writeFile("A/Anders/neu.pdf");
             return std::vector<fs::path>{tmp / "A"};
         }},
        {"a new file in a folder",
         [](const TemporaryFolder& tmp) {
             setAge(tmp.writeFile("B/neueste.pdf"), 1s);
             return std::vector<fs::path>{tmp / "B/neueste.pdf"};
         }},
        {"a folder made inside a package and one inside a hidden folder",
         [](const TemporaryFolder& tmp) {
             tmp.makeFolder("Werkzeug.app/Contents/Neu");
             tmp.makeFolder(".git/neu");
             return std::vector<fs::path>{tmp / "Werkzeug.app/Contents/Neu", tmp / ".git/neu"};
         }},
        {"the root's own entry changed",
         [](const TemporaryFolder& tmp) {
             tmp.makeFolder("C/D");
             return std::vector<fs::path>{tmp.path()};
         }},
        // Found among siblings by name rather than one by one.
        {"folders among many made, renamed and removed",
         [](const TemporaryFolder& tmp) {
             tmp.makeFolder("Viele/Ordner 19/Neu");
             fs::rename(tmp / "Viele/Ordner 7", tmp / "Viele/Umbenannt");
             fs::remove(tmp / "Viele/Ordner 3");
             return std::vector<fs::path>{tmp / "Viele/Ordner 19/Neu", tmp / "Viele/Ordner 7",
                                          tmp / "Viele/Umbenannt", tmp / "Viele/Ordner 3"};
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder tmp;
        setAge(tmp.writeFile("A/x/alt.pdf"), 100s);
        setAge(tmp.writeFile("A/rechnung.pdf"), 50s);
        tmp.writeFile("B/b.pdf");
        tmp.writeFile("Werkzeug.app/Contents/Info.plist");
        tmp.makeFolder(".git/objects");
        for (int i = 0; i < 40; ++i) tmp.makeFolder("Viele/Ordner " + std::to_string(i));
        FolderTree tree = FolderTree::scan({tmp.path()}, 10);

        std::unordered_set<std::string> touched;
        for (const auto& path : row.change(tmp)) tree.touched(path.string(), touched);
        tree.relist(touched);
        EXPECT_EQ(described(tree.profiles()), described(FolderIndex::scan({tmp.path()}, 10)));
    }
}

// A folder that a bind mount shows under a second name of the same root is listed once, where a
// whole scan meets it first; listing again the folders a change touched keeps to that.
TEST(FolderTreeRelist, ABindMountedFolderIsListedOnceAsInAWholeScan) {
    struct Case {
        const char* name;
        std::function<std::vector<fs::path>(const TemporaryFolder&)> change;
    };
    const std::vector<Case> cases{
        {"a file written beside the mount point",
         [](const TemporaryFolder& tmp) {
             tmp.writeFile("B/neu.pdf");
             return std::vector<fs::path>{tmp / "B/neu.pdf"};
         }},
        {"the mount point itself reported",
         [](const TemporaryFolder& tmp) { return std::vector<fs::path>{tmp / "B/M", tmp / "C/Schleife"}; }},
        {"a folder made in the folder shown twice",
         [](const TemporaryFolder& tmp) {
             tmp.makeFolder("A/x/Neu");
             return std::vector<fs::path>{tmp / "A/x/Neu", tmp / "B/M/x/Neu"};
         }},
        {"a file written beside a bind mount of the root below itself",
         [](const TemporaryFolder& tmp) {
             tmp.writeFile("C/neu.pdf");
             return std::vector<fs::path>{tmp / "C/neu.pdf"};
         }},
        {"the root listed again",
         [](const TemporaryFolder& tmp) {
             tmp.makeFolder("D");
             return std::vector<fs::path>{tmp / "D"};
         }},
        // A whole scan would now meet the folder first under its other name.
        {"the folder shown twice renamed",
         [](const TemporaryFolder& tmp) {
             fs::rename(tmp / "A", tmp / "Z");
             return std::vector<fs::path>{tmp / "A", tmp / "Z"};
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder tmp;
        tmp.writeFile("A/x/alt.pdf");
        tmp.makeFolder("B/M");
        tmp.makeFolder("C/Schleife");
        testing::BindMount twice(tmp / "A", tmp / "B/M");
        if (!twice.failure().empty()) GTEST_SKIP() << twice.failure();
        testing::BindMount loop(tmp.path(), tmp / "C/Schleife");
        if (!loop.failure().empty()) GTEST_SKIP() << loop.failure();
        FolderTree tree = FolderTree::scan({tmp.path()}, 10);
        ASSERT_EQ(tree.folderCount(), 5u);  // the root, A or B/M, x below it, B and C

        std::unordered_set<std::string> touched;
        for (const auto& path : row.change(tmp)) tree.touched(path.string(), touched);
        tree.relist(touched);
        EXPECT_EQ(described(tree.profiles()), described(FolderIndex::scan({tmp.path()}, 10)));
    }
}

TEST(FolderTreeRelist, OnlyTheTouchedFoldersAreListedAgain) {
    TemporaryFolder tmp;
    tmp.makeFolder("A/x");
    tmp.makeFolder("B");
    FolderTree tree = FolderTree::scan({tmp.path()}, 10);
    // Unreported: a folder deep below stays unknown until its own folder is listed again.
    tmp.makeFolder("A/x/Unbemerkt");
    tmp.makeFolder("B/Gemeldet");
    std::unordered_set<std::string> touched;
    tree.touched((tmp / "B/Gemeldet").string(), touched);
    EXPECT_EQ(touched, std::unordered_set<std::string>{(tmp / "B").string()});
    tree.relist(touched);
    auto expected = paths(FolderIndex::scan({tmp.path()}, 0));
    ASSERT_EQ(std::erase(expected, (tmp / "A/x/Unbemerkt").string()), 1u);
    EXPECT_EQ(paths(tree.profiles()), expected);
}

// Folders no watch reports on are looked at by their time of change alone: only those that changed
// since they were listed are listed again, those a watch reports on are left to it, and one listed
// within moments of a change is looked at once more, as its time may not tell the next change.
TEST(FolderTreeLook, OnlyUnwatchedFoldersThatChangedSinceTheirListingAreListedAgain) {
    TemporaryFolder tmp;
    tmp.makeFolder("A/x");
    tmp.makeFolder("B");
    tmp.makeFolder("C/y");
    tmp.writeFile("C/y/alt.pdf");
    setAge(tmp / "C/y/alt.pdf", 60s);
    // Listed well after the last change, so that the folders' times tell the next one apart.
    std::this_thread::sleep_for(1100ms);
    FolderTree tree = FolderTree::scan({tmp.path()}, 10);
    tmp.makeFolder("A/x/Neu");
    tmp.makeFolder("B/Gemeldet");
    tmp.writeFile("C/y/neu.pdf");
    const std::string watchedFolder = (tmp / "B").string();
    const auto watched = [&](const std::vector<std::string_view>& folders) {
        std::vector<bool> out;
        for (const auto folder : folders) out.push_back(folder == watchedFolder);
        return out;
    };
    const std::unordered_set<std::string> changed{(tmp / "A/x").string(), (tmp / "C/y").string()};
    ASSERT_EQ(tree.changedUnwatched(watched), changed);
    tree.relist(changed);
    auto expected = paths(FolderIndex::scan({tmp.path()}, 0));
    ASSERT_EQ(std::erase(expected, (tmp / "B/Gemeldet").string()), 1u);
    EXPECT_EQ(paths(tree.profiles()), expected);
    const auto profiles = tree.profiles();
    const auto y = std::find_if(profiles.begin(), profiles.end(),
                                [&](const FolderProfile& profile) { return profile.url == tmp / "C/y"; });
    ASSERT_NE(y, profiles.end());
    EXPECT_EQ(y->recentNames, (std::vector<std::string>{"neu", "alt"}));

    // Listed just after their change (the new folder too): looked at once more, then, listed
    // later, no longer.
    auto again = changed;
    again.insert((tmp / "A/x/Neu").string());
    EXPECT_EQ(tree.changedUnwatched(watched), again);
    std::this_thread::sleep_for(1100ms);
    tree.relist(again);
    EXPECT_TRUE(tree.changedUnwatched(watched).empty());
}

// A watcher that the test triggers by hand.
struct ManualWatcher : ChangeWatcher {
    ChangeWatcher::Handler handler;
    std::vector<std::string> paths;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> lost = std::make_shared<std::atomic<bool>>(false);
    bool atLimit = false;
    bool atShare = false;
    void stop() override { *stopped = true; }
    bool takeChangesLost() override { return lost->exchange(false); }
    bool limitReached() const override { return atLimit; }
    bool shareReached() const override { return atShare; }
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
            watcher->atLimit = nextAtLimit;
            watcher->atShare = nextAtShare;
            stops.push_back(watcher->stopped);
            lost = watcher->lost;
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
    // Set before a report: the watcher lost changes.
    std::shared_ptr<std::atomic<bool>> lost;
    // The watchers made from now on leave folders unwatched, at the system's limit or at their share.
    bool nextAtLimit = false;
    bool nextAtShare = false;

    // Lets the quiet time after the last report pass; true once the index has published its
    // `count`th list.
    bool quietThenPublished(FolderIndex& index, std::uint64_t count) {
        clock.waitForSleepers(1);
        clock.advance(800ms);
        return waitForScans(index, count);
    }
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
    ASSERT_TRUE(quietThenPublished(index, 1));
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

// A tree below which something writes all the time: the changes never leave the quiet time the
// rebuild waits for, yet a folder made meanwhile is offered within the longest wait, without a
// whole scan.
TEST_F(FolderIndexRebuild, ChangesThatNeverPauseReachTheListWithinTheLongestWait) {
    TemporaryFolder tmp;
    tmp.makeFolder("Downloads");
    FolderIndex index(factory(), clock);
    index.setRoots({tmp.path().string()});
    ASSERT_TRUE(quietThenPublished(index, 1));

    tmp.makeFolder("Neu");
    latestHandler({(tmp / "Neu").string()});
    // A report every half second for the longest wait: never the quiet time the rebuild waits for.
    const auto longestWait = FolderIndexTimings{}.longestWait;
    for (auto waited = 500ms; waited < longestWait; waited += 500ms) {
        // Read through the worker, after the report was taken.
        EXPECT_EQ(index.publishedScans(), 1u) << waited.count();
        clock.waitForSleepers(1);
        clock.advance(500ms);
        latestHandler({(tmp / "Downloads/teil.part").string()});
    }
    EXPECT_EQ(index.publishedScans(), 1u);
    clock.waitForSleepers(1);
    clock.advance(500ms);
    ASSERT_TRUE(waitForScans(index, 2));
    EXPECT_EQ(paths(index.profiles()), paths(FolderIndex::scan({tmp.path()}, 0)));
    EXPECT_EQ(index.profiles().size(), 3u);
    EXPECT_EQ(index.wholeScans(), 1u);
}

// Lost changes may lie anywhere below the roots: only a whole scan finds them.
TEST_F(FolderIndexRebuild, LostChangesBringAWholeScan) {
    TemporaryFolder tmp;
    tmp.makeFolder("A/B");
    FolderIndex index(factory(), clock);
    index.setRoots({tmp.path().string()});
    ASSERT_TRUE(quietThenPublished(index, 1));

    tmp.makeFolder("A/B/Unbemerkt");
    latestHandler({tmp.path().string()});
    ASSERT_TRUE(quietThenPublished(index, 2));
    EXPECT_EQ(index.profiles().size(), 3u);  // the root's own change touches nothing below A

    *lost = true;
    latestHandler({tmp.path().string()});
    ASSERT_TRUE(quietThenPublished(index, 3));
    EXPECT_EQ(index.wholeScans(), 2u);
    EXPECT_EQ(paths(index.profiles()), paths(FolderIndex::scan({tmp.path()}, 0)));
}

// Folders left unwatched change without a report: looks at them by their time of change, one after
// another no closer than the longest wait, find what changed there without scanning the whole tree
// again; why they go unwatched is told once.
TEST_F(FolderIndexRebuild, WhileFoldersGoUnwatchedTheyAreLookedAtNowAndThen) {
    struct Case {
        const char* name;
        bool atLimit;
        bool atShare;
        WatchShortage told;
    };
    const std::vector<Case> cases{
        {"at the system's limit", true, false, WatchShortage::SystemLimit},
        {"at the watcher's share", false, true, WatchShortage::OwnShare},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder tmp;
        tmp.makeFolder("A");
        nextAtLimit = row.atLimit;
        nextAtShare = row.atShare;
        FolderIndex index(factory(), clock);
        std::mutex mutex;
        std::vector<WatchShortage> told;
        index.setWatchLimitHandler([&](WatchShortage shortage) {
            std::lock_guard lock(mutex);
            told.push_back(shortage);
        });
        index.setRoots({tmp.path().string()});
        ASSERT_TRUE(quietThenPublished(index, 1));

        const auto longestWait = FolderIndexTimings{}.longestWait;
        for (const char* folder : {"A/Unbemerkt", "Auch unbemerkt"}) {
            tmp.makeFolder(folder);
            const auto scans = index.publishedScans();
            // A scan waits although nothing was reported.
            ASSERT_TRUE(clock.waitForSleepersFor(1, 10s));
            clock.advance(longestWait - 1ms);
            // Read through the worker, after anything the clock made due.
            EXPECT_EQ(index.publishedScans(), scans);
            clock.advance(1ms);
            ASSERT_TRUE(waitForScans(index, scans + 1));
            EXPECT_EQ(paths(index.profiles()), paths(FolderIndex::scan({tmp.path()}, 0)));
        }
        EXPECT_EQ(index.wholeScans(), 1u);
        index.setWatchLimitHandler({});
        EXPECT_EQ(told, std::vector<WatchShortage>{row.told});
    }
}

}  // namespace
}  // namespace fildor
