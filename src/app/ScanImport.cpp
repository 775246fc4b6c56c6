#include "app/ScanImport.h"

#include "core/AppError.h"

namespace fildor {

ScanImport::ScanImport(std::shared_ptr<Scanner> scanner, ImportWriter& writer, const Clock& clock, QObject* parent)
    : QObject(parent), scanner_(std::move(scanner)), writer_(writer), clock_(clock) {}

ScanImport::~ScanImport() {
    // A lookup is ended rather than waited for: a network backend can take many seconds, and the
    // program's end waits here.
    discovery_.request_stop();
    scan_.request_stop();
    if (scan_.joinable()) scan_.join();
    if (discovery_.joinable()) discovery_.join();
}

void ScanImport::discover() {
    if (discovering_ || scanning_) return;
    const auto now = clock_.now();
    // A clock set back counts as time passed.
    if (lastLookup_ && now >= *lastLookup_ && now - *lastLookup_ < kLookupInterval) return;
    lastLookup_ = now;
    discovering_ = true;
    if (discovery_.joinable()) discovery_.join();  // it has already delivered its list
    discovery_ = std::jthread([this](std::stop_token stop) {
        std::vector<ScannerDevice> found;
        try {
            found = scanner_->devices(stop);
        } catch (const std::exception&) {
            // No scanner support on this machine: the same as no scanner.
        }
        if (stop.stop_requested()) return;  // the import is going away
        QMetaObject::invokeMethod(this, [this, found = std::move(found)]() mutable {
            discovering_ = false;
            discovered_ = true;
            if (found == devices_) return;
            devices_ = std::move(found);
            emit devicesChanged();
        }, Qt::QueuedConnection);
    });
}

void ScanImport::scan(const std::string& deviceName) {
    if (scanning_) return;
    if (scan_.joinable()) scan_.join();  // the previous worker has already delivered its result
    scanning_ = true;
    emit scanningChanged(true);
    scan_ = std::jthread([this, deviceName](std::stop_token stop) {
        QImage page;
        QString error;
        try {
            page = scanner_->scanPage(deviceName, stop);
        } catch (const AppError& e) {
            if (!e.isCancelled()) error = QString::fromStdString(e.description());
        } catch (const std::exception&) {
            error = QStringLiteral("Der Scanner hat einen unerwarteten Fehler gemeldet.");
        }
        if (stop.stop_requested()) {  // whatever the device said after the cancel
            page = QImage();
            error.clear();
        }
        QMetaObject::invokeMethod(this, [this, page, error] { finishScan(page, error); }, Qt::QueuedConnection);
    });
}

void ScanImport::cancel() {
    if (scanning_) scan_.request_stop();
}

void ScanImport::finishScan(const QImage& page, const QString& error) {
    scanning_ = false;
    emit scanningChanged(false);
    if (!error.isEmpty()) {
        emit failed(error);
    } else if (!page.isNull() && !writer_.writeImage(page)) {
        emit failed(QStringLiteral("Der Scan konnte nicht im Import-Ordner gespeichert werden."));
    }
}

}  // namespace fildor
