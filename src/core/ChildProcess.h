#pragma once
// Starts a helper program with pipes to its standard input and output. Its input is a socket and
// is written with writeToChild(), so that writing to a child that has ended gives an error instead
// of SIGPIPE, which would end the whole calling process.

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace fildor {

struct ChildProcess {
    pid_t pid = -1;
    // Both close-on-exec and owned by the caller: close `input` to end the child's input, read
    // `output` until it ends, then reap `pid`.
    int input = -1;
    int output = -1;
};

enum class ChildErrors { discard, inherit };
// `own`: the child leads a process group of its own, so that whatever it starts in turn can be
// ended with it (kill(-pid, ...)) while it has not been reaped.
enum class ChildGroup { shared, own };

// Runs `command` (the program's path, then its arguments) without a shell; standard error goes to
// /dev/null or stays this process's own. Throws std::system_error when the program cannot be
// started; nothing is left open then.
ChildProcess startChild(const std::vector<std::string>& command, ChildErrors errors = ChildErrors::discard,
                        ChildGroup group = ChildGroup::shared);

// Whether the child `pid` has ended, without reaping it: its id (and its process group, if it led
// one) stays its own until waitpid. A process it started may hold its output open long after it
// ended, so the end of the output is no sign of the child's end.
bool childHasEnded(pid_t pid);

// Writes all of `bytes` to a child's input. False when the child no longer reads (it ended or
// closed its input); never raises SIGPIPE.
bool writeToChild(int input, std::string_view bytes);

}  // namespace fildor
