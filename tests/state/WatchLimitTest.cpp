// When the system allows no more file watches, the person is told once that new folders or new
// scans go unnoticed, naming the system's setting; when the folder index keeps to its share of
// them instead, that it leaves the rest to other programs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "state/StateFixture.h"

namespace fildor::testing {
namespace {

class WatchLimitTest : public StateFixture {
protected:
    // The state uses an index over these watchers; it goes after the state (TearDown).
    void useIndexWatchers(bool atLimit, bool atShare = false) {
        indexWatchers.atLimit = atLimit;
        indexWatchers.atShare = atShare;
        limitedIndex = std::make_unique<FolderIndex>(indexWatchers.factory());
        indexInUse = limitedIndex.get();
        settings->setRoots({archive().string()});
    }
    ManualWatchers indexWatchers;
    std::unique_ptr<FolderIndex> limitedIndex;
};

TEST_F(WatchLimitTest, TheFolderIndexAtTheLimitIsSaidOnceOnTheMessageLine) {
    useIndexWatchers(true);
    make();
    int changes = 0;
    QObject::connect(state.get(), &AppState::messageChanged, [&] { ++changes; });
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), AppState::kFolderWatchLimit);
    EXPECT_NE(state->message()->find("fs.inotify.max_user_watches"), std::string::npos);
    EXPECT_EQ(changes, 1);

    // New roots, and with them new watchers at the same limit: nothing more is said.
    limitedIndex->setRoots({archive().string(), scan().string()});
    limitedIndex->setRoots({archive().string()});
    EXPECT_EQ(indexWatchers.watched.size(), 3u);
    settle();
    EXPECT_EQ(changes, 1);
}

TEST_F(WatchLimitTest, TheFolderIndexAtItsShareSaysOnceThatItLeavesTheRestToOtherPrograms) {
    useIndexWatchers(false, true);
    make();
    int changes = 0;
    QObject::connect(state.get(), &AppState::messageChanged, [&] { ++changes; });
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), AppState::kFolderWatchesLeftToOthers);
    EXPECT_NE(state->message()->find("anderen Programmen"), std::string::npos);
    EXPECT_NE(state->message()->find("fs.inotify.max_user_watches"), std::string::npos);

    // Later the system's limit as well: still said once only.
    indexWatchers.atLimit = true;
    limitedIndex->setRoots({archive().string(), scan().string()});
    settle();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(*state->message(), AppState::kFolderWatchesLeftToOthers);
}

TEST_F(WatchLimitTest, WatchersBelowTheLimitSayNothing) {
    useIndexWatchers(false);
    make();
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return limitedIndex->roots().size() == 1; }));
    settle();
    EXPECT_EQ(state->message(), std::nullopt);
    EXPECT_EQ(state->scanFolderProblem(), std::nullopt);
}

TEST_F(WatchLimitTest, AScanFolderAtTheLimitIsSaidUntilAWatchFits) {
    watchers.atLimit = true;
    make();
    int changes = 0;
    QObject::connect(state.get(), &AppState::scanFolderProblemChanged, [&] { ++changes; });
    state->start();
    drainScanWatch();
    ASSERT_TRUE(state->scanFolderProblem().has_value());
    const std::string problem = *state->scanFolderProblem();
    EXPECT_NE(problem.find("„" + scan().string() + "“"), std::string::npos) << problem;
    EXPECT_NE(problem.find("fs.inotify.max_user_watches"), std::string::npos) << problem;
    EXPECT_NE(problem.find("Neue Scans werden nicht erkannt"), std::string::npos) << problem;
    EXPECT_EQ(changes, 1);

    // Watched anew (the watch switch, the same folder): still at the limit, nothing new to say.
    state->restartWatcher();
    drainScanWatch();
    EXPECT_EQ(changes, 1);

    watchers.atLimit = false;
    state->restartWatcher();
    drainScanWatch();
    EXPECT_EQ(state->scanFolderProblem(), std::nullopt);
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace fildor::testing
