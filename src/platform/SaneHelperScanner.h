#pragma once
// Scanners through the fildor-scan helper, which runs SANE in a process of its own for each call.
// SANE's backends stop their reader threads with asynchronous cancellation, which can leave a lock
// of the dynamic loader held for good: in the application that would hang the next library load
// and the program's exit. Stopping a scan sends the helper SIGTERM (the backend cancels the scan),
// and SIGKILL when it has not ended a few seconds later; a stopped lookup is ended the same way,
// sooner.

#include <chrono>
#include <filesystem>

#include "app/Scanner.h"

namespace fildor {

class SaneHelperScanner final : public Scanner {
public:
    // `helper` empty: "fildor-scan" beside the running program, or in its installation's helper folder.
    explicit SaneHelperScanner(std::filesystem::path helper = {},
                               std::chrono::milliseconds stopGrace = std::chrono::seconds(3));

    // A stopped lookup sends the helper SIGTERM and SIGKILL when it is still there 300 ms later.
    std::vector<ScannerDevice> devices(std::stop_token stop) override;
    QImage scanPage(const std::string& deviceName, std::stop_token stop) override;

    // "fildor-scan" as HelperProgram::locate finds it for the running program.
    static std::filesystem::path besideProgram();

private:
    std::filesystem::path helper_;
    std::chrono::milliseconds stopGrace_;
};

}  // namespace fildor
