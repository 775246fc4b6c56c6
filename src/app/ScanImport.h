#pragma once
// Brings pages from a local scanner into the inbox: looks for the devices in the background (again
// when asked later, so that a scanner switched on meanwhile appears), scans one page on a worker
// thread (cancellable), and passes the page to the import writer on the main thread. Lives on the
// main thread; its signals are emitted there.

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ImportWriter.h"
#include "app/Scanner.h"
#include "core/Clock.h"

namespace fildor {

class ScanImport : public QObject {
    Q_OBJECT
public:
    // A lookup asks the devices at most this often.
    static constexpr std::chrono::seconds kLookupInterval{10};

    ScanImport(std::shared_ptr<Scanner> scanner, ImportWriter& writer, const Clock& clock = Clock::system(),
               QObject* parent = nullptr);
    // Cancels a running scan and a lookup, and waits for the worker threads (a lookup ends within
    // a second).
    ~ScanImport() override;

    // Looks for the devices in the background. Does nothing while a lookup or a scan runs (the
    // device in use need not answer) or when the last lookup started less than kLookupInterval ago.
    void discover();
    bool isDiscovering() const { return discovering_; }
    // At least one lookup has ended.
    bool isDiscovered() const { return discovered_; }
    const std::vector<ScannerDevice>& devices() const { return devices_; }

    // Scans one page from the device; ignored while a scan is running.
    void scan(const std::string& deviceName);
    void cancel();
    bool isScanning() const { return scanning_; }

signals:
    // A lookup found another set of devices than the one before.
    void devicesChanged();
    void scanningChanged(bool scanning);
    // A scan or its storing failed; the text is German and can be shown as it stands. A cancelled
    // scan reports nothing.
    void failed(const QString& message);

private:
    void finishScan(const QImage& page, const QString& error);

    std::shared_ptr<Scanner> scanner_;
    ImportWriter& writer_;
    const Clock& clock_;
    std::optional<std::chrono::system_clock::time_point> lastLookup_;
    bool discovering_ = false;
    bool discovered_ = false;
    bool scanning_ = false;
    std::vector<ScannerDevice> devices_;
    std::jthread discovery_;
    std::jthread scan_;
};

}  // namespace fildor
