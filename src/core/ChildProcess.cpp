/*
 * Launches a program with posix_spawn and gives the caller this process's ends of two channels: a
 * socket pair whose far end becomes the child's standard input, and a pipe whose far end becomes
 * its standard output. The returned input descriptor goes to writeToChild, the returned pid to
 * childHasEnded. Nothing is remembered between calls, so a child is known only by the values
 * startChild returned.
 */
#include "core/ChildProcess.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fildor {
namespace {

void closeAll(std::initializer_list<int> descriptors) {
    for (int fd : descriptors) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace

ChildProcess startChild(const std::vector<std::string>& command, ChildErrors errors, ChildGroup group) {
    if (command.empty()) throw std::system_error(EINVAL, std::generic_category(), "no program to start");
    // A socket, not a pipe: only send() with MSG_NOSIGNAL writes without the risk of SIGPIPE.
    int input[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        // close() may overwrite errno, so the reason for the failure is kept before the cleanup.
        const int error = errno;
        closeAll({input[0], input[1]});
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack close-on-exec and survive into the program, while the original
    // descriptors close there by themselves.
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (errors == ChildErrors::discard) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (group == ChildGroup::own) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid the id of its new group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, command.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // This process must give up the child's ends: with output[1] still open here, reading the
    // output would never reach its end.
    closeAll({input[1], output[1]});
    if (spawned != 0) {
        closeAll({input[0], output[0]});
        throw std::system_error(spawned, std::generic_category(), "cannot start " + command.front());
    }
    return {pid, input[0], output[0]};
}

bool childHasEnded(pid_t pid) {
    siginfo_t ended{};
    int waited;
    while ((waited = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
    }
    // Not our child (already reaped): it has certainly ended.
    if (waited < 0) return true;
    // WNOHANG leaves si_pid 0 while the child still runs.
    return ended.si_pid == pid;
}

bool writeToChild(int input, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(input, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send() may take only part of the bytes, so the next round continues behind what was
        // accepted.
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace fildor
