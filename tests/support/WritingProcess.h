#pragma once
// A process of its own that holds a write transaction on an SQLite file of the store (an
// uncommitted row in `history`) until the object goes away: a lock held elsewhere, past the
// store's busy time-out.

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fildor::testing {

class WritingProcess {
public:
    explicit WritingProcess(const std::filesystem::path& file) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3* db = nullptr;
            const bool holding =
                sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO history(key,folder,date) "
                                 "VALUES('fremd|brief','/fremd','2025-01-01 00:00:00.000')",
                             nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = holding ? '1' : '0';
            [[maybe_unused]] auto written = ::write(ready[1], &answer, 1);
            char end = 0;
            [[maybe_unused]] auto read = ::read(release[0], &end, 1);  // returns when the parent closes it
            ::_exit(0);  // never committed
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = 0;
        holding_ = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~WritingProcess() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
};

}  // namespace fildor::testing
