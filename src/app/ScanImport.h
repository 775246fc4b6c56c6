#pragma once
// Brings pages from a local scanner into the inbox: finds the devices once in the background, scans
// one page on a worker thread (cancellable), and passes the page to the import writer on the main
// thread. Lives on the main thread; its signals are emitted there.

#include <QObject>
#include <QString>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ImportWriter.h"
#include "app/Scanner.h"

namespace fildor {

class ScanImport : public QObject {
    Q_OBJECT
public:
    ScanImport(std::shared_ptr<Scanner> scanner, ImportWriter& writer, QObject* parent = nullptr);
    // Cancels a running scan and waits for the worker threads.
    ~ScanImport() override;

    // Starts the device lookup once; later calls do nothing.
    void discover();
    bool isDiscovered() const { return discovered_; }
    const std::vector<ScannerDevice>& devices() const { return devices_; }

    // Scans one page from the device; ignored while a scan is running.
    void scan(const std::string& deviceName);
    void cancel();
    bool isScanning() const { return scanning_; }

signals:
    void devicesChanged();
    void scanningChanged(bool scanning);
    // A scan or its storing failed; the text is German and can be shown as it stands. A cancelled
    // scan reports nothing.
    void failed(const QString& message);

private:
    void finishScan(const QImage& page, const QString& error);

    std::shared_ptr<Scanner> scanner_;
    ImportWriter& writer_;
    bool discovering_ = false;
    bool discovered_ = false;
    bool scanning_ = false;
    std::vector<ScannerDevice> devices_;
    std::jthread discovery_;
    std::jthread scan_;
};

}  // namespace fildor
