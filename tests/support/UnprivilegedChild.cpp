/*
 * Forks, drops two capabilities in the child, runs the body there and brings its string back
 * through a pipe. Setup errors, exceptions and abnormal exits come back as text in that same
 * string, so the caller has one value to check.
 */
#include "support/UnprivilegedChild.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fildor::testing {
namespace {

bool dropReadOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Capability sets are split into 32-bit words: CAP_DAC_OVERRIDE is 1 and
        // CAP_DAC_READ_SEARCH is 2, so both sit in word 0, with masks 2 and 4.
        const auto bit = static_cast<__u32>(1u << (capability % 32));
        auto& word = data[capability / 32];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

void writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

std::string runUnprivileged(const std::function<std::string()>& body) {
    int pipeFds[2];
    // Close-on-exec keeps programs started by the body from holding the write end, which would
    // delay the end of file the parent reads up to.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        if (!dropReadOverride()) {
            result = std::string("capset: ") + std::strerror(errno);
        } else {
            // No exception may leave this block, or the child would unwind into a second copy of
            // the test run.
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            } catch (...) {
                result = "unknown exception";
            }
        }
        writeAll(pipeFds[1], result);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    // Reading comes before waitpid: a result larger than the pipe holds would block the child in
    // write while the parent waited for its exit.
    for (;;) {
        const ssize_t length = ::read(pipeFds[0], buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;
        result.append(buffer, static_cast<std::size_t>(length));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A crashed child may have sent nothing, which would look like a pass, so its status overrides
    // what was read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child process ended abnormally";
    return result;
}

}  // namespace fildor::testing
