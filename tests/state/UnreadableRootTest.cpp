// A root folder that cannot be read is said on the message line, with the reason, for as long as
// it stays so; once it can be read the line is cleared and the folders in it are offered.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "state/StateFixture.h"
#include "support/WithoutFileOverride.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

class UnreadableRootTest : public StateFixture {
protected:
    // Tried again soon; it goes after the state (TearDown).
    std::unique_ptr<FolderIndex> retrying;
};

TEST_F(UnreadableRootTest, IsSaidUntilItCanBeReadThenItsFoldersAreOffered) {
    if (!withoutFileOverride()) return;  // the copy without root's file rights ran the test
    std::filesystem::create_directories(archive() / "Steuer");
    ::chmod(archive().c_str(), 0);
    retrying = std::make_unique<FolderIndex>(
        ChangeWatcherFactory{}, Clock::system(),
        FolderIndexTimings{.rebuildDelay = 50ms, .firstRootRetry = 50ms, .longestRootRetry = 200ms});
    indexInUse = retrying.get();
    settings->setRoots({archive().string()});
    make();
    state->start();
    drainScanWatch();
    ASSERT_TRUE(waitUntil([&] { return state->message().has_value(); }));
    EXPECT_EQ(*state->message(), "Der Wurzelordner „" + archive().string() + "“ lässt sich nicht lesen (keine "
                                 "Berechtigung)." + AppState::kUnreadableRootWaits);

    ::chmod(archive().c_str(), 0755);
    EXPECT_TRUE(waitUntil([&] { return !state->message().has_value(); }));
    EXPECT_EQ(retrying->profiles().size(), 2u);
}

}  // namespace
}  // namespace fildor::testing
