#pragma once
// A stand-in for a desktop helper program (xdg-email, xdg-open): a shell script of that name in a
// fresh folder put first on PATH, which writes each call's arguments to a file of its own.
// `waitForCalls` reads them back, one list of arguments per call.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TemporaryFolder.h"

namespace fildor::testing {

class CommandStub {
public:
    explicit CommandStub(const std::string& name) {
        const auto bin = folder_.makeFolder("bin");
        calls_ = folder_.makeFolder("calls");
        const auto script = bin / name;
        // The arguments, each ended by a NUL byte, land in a temporary file renamed into place, so a
        // reader never sees half a call.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "out='" << calls_.string() << "/call-'$$\n"
                              << "printf '%s\\0' \"$@\" > \"$out.tmp\"\n"
                              << "mv \"$out.tmp\" \"$out\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        previousPath_ = path ? path : "";
        const std::string newPath = bin.string() + (previousPath_.empty() ? "" : ":" + previousPath_);
        ::setenv("PATH", newPath.c_str(), 1);
    }
    ~CommandStub() { ::setenv("PATH", previousPath_.c_str(), 1); }
    CommandStub(const CommandStub&) = delete;
    CommandStub& operator=(const CommandStub&) = delete;

    // The calls so far, once there are at least `count` of them or the time is up.
    std::vector<std::vector<std::string>> waitForCalls(std::size_t count = 1,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto found = calls();
            if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> result;
        for (const auto& entry : std::filesystem::directory_iterator(calls_)) {
            if (entry.path().extension() == ".tmp") continue;
            std::vector<std::string> arguments;
            const std::string content = readFile(entry.path());
            std::size_t start = 0;
            for (std::size_t end; (end = content.find('\0', start)) != std::string::npos; start = end + 1) {
                arguments.push_back(content.substr(start, end - start));
            }
            result.push_back(std::move(arguments));
        }
        return result;
    }

private:
    TemporaryFolder folder_;
    std::filesystem::path calls_;
    std::string previousPath_;
};

}  // namespace fildor::testing
