#include "app/ScanImport.h"

#include "core/AppError.h"

namespace fildor {

ScanImport::ScanImport(std::shared_ptr<Scanner> scanner, ImportWriter& writer, QObject* parent)
    : QObject(parent), scanner_(std::move(scanner)), writer_(writer) {}

ScanImport::~ScanImport() {
    scan_.request_stop();
    if (scan_.joinable()) scan_.join();
    if (discovery_.joinable()) discovery_.join();
}

void ScanImport::discover() {
    if (discovering_ || discovered_) return;
    discovering_ = true;
    discovery_ = std::jthread([this] {
        std::vector<ScannerDevice> found;
        try {
            found = scanner_->devices();
        } catch (const std::exception&) {
            // No scanner support on this machine: the same as no scanner.
        }
        QMetaObject::invokeMethod(this, [this, found = std::move(found)]() mutable {
            devices_ = std::move(found);
            discovering_ = false;
            discovered_ = true;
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
