#pragma once
// A scanner attached to this machine: lists the local devices and scans one page. Both calls
// block and belong on a worker thread; a scan stops early when its stop token is requested.

#include <QImage>
#include <stop_token>
#include <string>
#include <vector>

namespace fildor {

struct ScannerDevice {
    std::string name;   // the backend's device name, e.g. "genesys:libusb:001:004"
    std::string label;  // vendor and model, for a menu

    bool operator==(const ScannerDevice&) const = default;
};

class Scanner {
public:
    virtual ~Scanner() = default;

    // Local devices only: a network lookup would hold the list up for seconds. A backend can still
    // take that long; the lookup then ends early with AppError::cancelled() when `stop` is requested.
    virtual std::vector<ScannerDevice> devices(std::stop_token stop) = 0;
    // One page in colour at 300 dpi. Throws AppError (a German description) on failure and
    // AppError::cancelled() when `stop` was requested.
    virtual QImage scanPage(const std::string& deviceName, std::stop_token stop) = 0;
};

}  // namespace fildor
