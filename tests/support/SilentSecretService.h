#pragma once
// The stand-in Secret Service that owns org.freedesktop.secrets and never hands out a secret
// (tests/keyring/silent), started on the test's session bus and stopped when this goes away.

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ChildProcess.h"

namespace fildor::testing {

class SilentSecretService {
public:
    enum class Way {
        // Drops every call, as a hung daemon.
        dropsCalls,
        // A locked keyring whose unlock prompt is shown and never answered.
        promptsForever,
        // Such a keyring that leaves the bus once its prompt is shown.
        leavesWhenPrompted,
        // A keyring that leaves the bus at the first call, without an answer.
        leavesWhenCalled,
    };

    explicit SilentSecretService(const std::string& program, Way way = Way::dropsCalls) {
        std::vector<std::string> command{program};
        if (way == Way::promptsForever) command.push_back("--prompt");
        if (way == Way::leavesWhenPrompted) command.push_back("--leave-when-prompted");
        if (way == Way::leavesWhenCalled) command.push_back("--leave-when-called");
        child_ = startChild(command, ChildErrors::inherit);
        ::close(child_.input);
        child_.input = -1;
        // It says "ready" once it owns the name.
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{child_.output, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[64];
            const ssize_t got = ::read(child_.output, buffer, sizeof buffer);
            if (got <= 0) break;
            said.append(buffer, static_cast<std::size_t>(got));
        }
        ready_ = said.rfind("ready\n", 0) == 0;
    }
    ~SilentSecretService() {
        ::close(child_.output);
        ::kill(child_.pid, SIGTERM);
        ::waitpid(child_.pid, nullptr, 0);
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    bool ready() const { return ready_; }

private:
    ChildProcess child_;
    bool ready_ = false;
};

}  // namespace fildor::testing
