#pragma once
// The footer's scanner button: a menu with one entry per local scanner, a spinner while a page is
// being scanned (a click then cancels), and hidden while there is no scanner.

#include <QString>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <vector>

#include "app/Scanner.h"

class QMenu;

namespace fildor::ui {

class ScannerButton : public QToolButton {
    Q_OBJECT
public:
    explicit ScannerButton(QWidget* parent = nullptr);
    ~ScannerButton() override;

    void setDevices(const std::vector<ScannerDevice>& devices);
    void setScanning(bool scanning);
    bool isScanning() const { return scanning_; }
    QMenu* deviceMenu() const { return menu_.get(); }
    QSize sizeHint() const override { return {22, 22}; }

signals:
    void scanRequested(const QString& deviceName);
    void cancelRequested();

private:
    void onClicked();
    void advanceSpinner();

    std::unique_ptr<QMenu> menu_;
    QIcon scannerIcon_;
    QTimer spinner_;
    int spinnerStep_ = 0;
    bool scanning_ = false;
};

}  // namespace fildor::ui
