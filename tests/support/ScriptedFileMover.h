#pragma once
// A file mover for tests: moves for real within one file system (never replacing a file), records
// every call, and throws a given error instead when the test asks for one.

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "app/FileMover.h"
#include "core/AppError.h"

namespace fildor::testing {

class ScriptedFileMover final : public FileMover {
public:
    struct Call {
        std::filesystem::path from;
        std::filesystem::path to;
    };
    std::vector<Call> calls;
    // Thrown, in order, by the next calls; the file then stays where it is.
    std::deque<AppError> failures;

    void failNext(std::string description, int code = EIO) {
        failures.emplace_back("fildor.move", code, std::move(description));
    }

    void move(const std::filesystem::path& from, const std::filesystem::path& to) override {
        calls.push_back({from, to});
        if (!failures.empty()) {
            AppError error = failures.front();
            failures.pop_front();
            throw error;
        }
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            throw AppError("fildor.move", error,
                           error == EEXIST ? "Im Zielordner gibt es schon eine Datei mit diesem Namen."
                                           : "Die Datei konnte nicht verschoben werden.");
        }
    }
};

}  // namespace fildor::testing
