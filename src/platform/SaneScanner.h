#pragma once
// Scanners through SANE: local devices only, one page in colour at 300 dpi. SANE is one library
// state per process, so every call is serialised here; keep one instance in the program.

#include <mutex>

#include "app/Scanner.h"
#include "core/AppError.h"

namespace fildor {

class SaneScanner final : public Scanner {
public:
    SaneScanner() = default;
    ~SaneScanner() override;
    SaneScanner(const SaneScanner&) = delete;
    SaneScanner& operator=(const SaneScanner&) = delete;

    // Throws AppError when SANE itself cannot start. SANE's lookup cannot be stopped from outside:
    // `stop` is only looked at before it starts (the helper process is what a caller ends instead).
    std::vector<ScannerDevice> devices(std::stop_token stop) override;
    QImage scanPage(const std::string& deviceName, std::stop_token stop) override;

    // The error for a SANE status (SANE_Status as a number), with its German text.
    static AppError failure(int status);

private:
    void initialise();

    std::mutex mutex_;
    bool initialised_ = false;
};

}  // namespace fildor
