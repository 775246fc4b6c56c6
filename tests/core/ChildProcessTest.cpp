#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

#include "core/ChildProcess.h"

namespace fildor {
namespace {

std::string readAll(int fd) {
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
    return text;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(ChildProcess, InputReachesTheChildAndItsOutputComesBack) {
    const ChildProcess child = startChild({"/bin/cat"});
    EXPECT_TRUE(writeToChild(child.input, "Brief an die Stadtwerke\n"));
    ::close(child.input);
    EXPECT_EQ(readAll(child.output), "Brief an die Stadtwerke\n");
    ::close(child.output);
    const int status = reap(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ChildProcess, WritingToAChildThatEndedFailsInsteadOfEndingThisProcess) {
    // The child ends without reading; a megabyte is more than any socket buffer holds.
    const ChildProcess child = startChild({"/bin/sh", "-c", "exit 3"});
    EXPECT_EQ(readAll(child.output), "");
    const int status = reap(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_FALSE(writeToChild(child.input, std::string(1 << 20, 'x')));
    EXPECT_FALSE(writeToChild(child.input, "and again"));
    ::close(child.input);
    ::close(child.output);
}

TEST(ChildProcess, ProgramThatCannotBeStartedThrowsAndLeavesNothingOpen) {
    const int before = ::dup(0);
    ::close(before);
    EXPECT_THROW(startChild({"/nonexistent/fildor-helper"}), std::system_error);
    EXPECT_THROW(startChild({}), std::system_error);
    // The lowest free descriptor is the same: nothing leaked.
    const int after = ::dup(0);
    ::close(after);
    EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace fildor
