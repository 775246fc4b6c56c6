/*
 * Starts real programs with startChild and talks to them through the descriptors it returns. The
 * tests close these and reap the pid themselves, and the order matters: cat ends only once its
 * input is closed, and reading to the end returns only once nobody holds the other side of the
 * output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>

#include <poll.h>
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

// Returns the raw status for WIFEXITED and WEXITSTATUS. A signal can interrupt the wait with
// EINTR, which says nothing about the child, so the wait is repeated.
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
    // Reading to the end waits until the child has let go of its side, so the writes below meet a
    // closed peer.
    EXPECT_EQ(readAll(child.output), "");
    const int status = reap(child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_FALSE(writeToChild(child.input, std::string(1 << 20, 'x')));
    EXPECT_FALSE(writeToChild(child.input, "and again"));
    ::close(child.input);
    ::close(child.output);
}

// The end of a child is seen while a process it started still holds its output, and seeing it
// leaves the child to be reaped.
TEST(ChildProcess, AChildsEndIsSeenWhileWhatItStartedHoldsItsOutput) {
    // The shell prints the sleeper's pid, waits at "read" until its input closes, then ends with
    // 4; the sleeper has inherited the output.
    const ChildProcess child = startChild({"/bin/sh", "-c", "sleep 30 & echo $!; read line; exit 4"});
    ::close(child.input);  // lets it go past "read"
    std::string said;
    char block[64];
    // One read may bring only part of the line.
    while (said.find('\n') == std::string::npos) {
        const ssize_t n = ::read(child.output, block, sizeof block);
        ASSERT_GT(n, 0);
        said.append(block, static_cast<std::size_t>(n));
    }
    const pid_t sleeper = static_cast<pid_t>(std::stol(said));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!childHasEnded(child.pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(childHasEnded(child.pid));
    pollfd output{child.output, POLLIN, 0};
    // With no waiting time, 0 means neither data nor a hang-up.
    EXPECT_EQ(::poll(&output, 1, 0), 0) << "the output should still be open, held by the sleeper";
    const int status = reap(child.pid);
    // Had the child been reaped already, waitpid would fail and the status stay 0, which is not
    // exit code 4.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "the child was reaped before";
    ::kill(sleeper, SIGKILL);
    ::close(child.output);

    const ChildProcess running = startChild({"/bin/sleep", "30"});
    EXPECT_FALSE(childHasEnded(running.pid));
    ::kill(running.pid, SIGKILL);
    reap(running.pid);
    ::close(running.input);
    ::close(running.output);
}

TEST(ChildProcess, ProgramThatCannotBeStartedThrowsAndLeavesNothingOpen) {
    // dup takes the lowest free number, noted here before the failing starts.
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
