#pragma once
// The stand-in Secret Service that owns org.freedesktop.secrets and never answers
// (tests/keyring/silent), started on the test's session bus and stopped when this goes away.

#include <chrono>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ChildProcess.h"

namespace fildor::testing {

class SilentSecretService {
public:
    explicit SilentSecretService(const std::string& program) {
        child_ = startChild({program}, ChildErrors::inherit);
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
