/*
 * Checks the counting of inotify watches against three that the test adds itself, and the share
 * derived from that count.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/InotifyWatches.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::TemporaryFolder;

TEST(InotifyWatches, CountsTheWatchesHeldAndLeavesHalfOfWhatIsFree) {
    TemporaryFolder tmp;
    const std::size_t before = InotifyWatches::heldByProcess(::getpid());
    const int fd = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_GE(::inotify_add_watch(fd, tmp.makeFolder(name).c_str(), IN_CREATE), 0);
    }
    EXPECT_EQ(InotifyWatches::heldByProcess(::getpid()), before + 3);
    EXPECT_GE(InotifyWatches::heldByThisUser(), before + 3);
    const auto limit = InotifyWatches::limit();
    ASSERT_TRUE(limit.has_value());
    const auto share = InotifyWatches::halfOfFree();
    ASSERT_TRUE(share.has_value());
    // With a limit of 100 and none held before, the share may be at most (100 - 3) / 2 = 48. The
    // min keeps the unsigned subtraction from wrapping.
    EXPECT_LE(*share, (*limit - std::min<std::size_t>(*limit, before + 3)) / 2);
    ::close(fd);
    // Closing an inotify descriptor drops its watches.
    EXPECT_EQ(InotifyWatches::heldByProcess(::getpid()), before);
}

}  // namespace
}  // namespace fildor
