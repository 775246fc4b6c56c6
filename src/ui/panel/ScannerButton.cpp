/*
 * Runs one button in two modes, told apart by scanning_: idle, where a click opens a menu of
 * devices, and scanning, where a click asks for a cancel. The button starts no scan itself: it
 * emits scanRequested or cancelRequested, and changes mode only when setScanning is called.
 * Visibility depends on the device list and on the mode, so both setDevices and setScanning update
 * it.
 */
#include "ui/panel/ScannerButton.h"

#include <QMenu>
#include <QPainter>
#include <QPalette>

#include "ui/icons/Icons.h"

namespace fildor::ui {

namespace {

const QString kTitle = QStringLiteral("Vom Scanner scannen");
constexpr int kSpinnerSteps = 12;

QIcon spinnerFrame(int step, const QColor& colour, qreal ratio) {
    // At ratio 2 the pixmap holds 32 x 32 pixels, while the painter still works in 16 x 16 logical
    // units.
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, anticlockwise. Step 1 gives -1 * 16 * 360 / 12 =
    // -480, which is 30 degrees clockwise; the span of 270 degrees leaves a quarter open.
    painter.drawArc(QRectF(2, 2, 12, 12), -step * 16 * 360 / kSpinnerSteps, 270 * 16);
    return QIcon(pixmap);
}

}  // namespace

ScannerButton::ScannerButton(QWidget* parent)
    : QToolButton(parent),
      menu_(std::make_unique<QMenu>()),
      scannerIcon_(themedIcon(QStringLiteral("scanner"), QStringLiteral("scanner"))) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFixedSize(22, 22);
    setIconSize(QSize(16, 16));
    setIcon(scannerIcon_);
    setToolTip(kTitle);
    setAccessibleName(kTitle);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setVisible(false);  // until a scanner is found
    spinner_.setInterval(80);
    connect(&spinner_, &QTimer::timeout, this, &ScannerButton::advanceSpinner);
    connect(this, &QToolButton::clicked, this, &ScannerButton::onClicked);
}

// Defined here because the header only declares QMenu, and unique_ptr needs the complete type to
// delete it.
ScannerButton::~ScannerButton() = default;

void ScannerButton::setDevices(const std::vector<ScannerDevice>& devices) {
    menu_->clear();
    for (const ScannerDevice& device : devices) {
        // Copied into the handler, since `device` refers to the caller's list, which may be gone
        // when the entry is chosen.
        const QString name = QString::fromStdString(device.name);
        QAction* entry = menu_->addAction(QString::fromStdString(device.label));
        connect(entry, &QAction::triggered, this, [this, name] { emit scanRequested(name); });
    }
    // A running scan keeps the button visible with an empty list, so it can still be cancelled;
    // the end of the scan then hides it.
    setVisible(!devices.empty() || scanning_);
}

void ScannerButton::setScanning(bool scanning) {
    // Without this a repeated call would throw the spinner back to its first frame.
    if (scanning == scanning_) return;
    scanning_ = scanning;
    if (scanning_) {
        spinnerStep_ = 0;
        // Shows the first frame at once instead of after the first 80 ms. A full turn takes 12 *
        // 80 = 960 ms.
        advanceSpinner();
        spinner_.start();
        setToolTip(QStringLiteral("Scan abbrechen"));
    } else {
        spinner_.stop();
        setIcon(scannerIcon_);
        setToolTip(kTitle);
        setVisible(!menu_->isEmpty());
    }
}

void ScannerButton::advanceSpinner() {
    setIcon(spinnerFrame(spinnerStep_, palette().color(QPalette::Highlight), devicePixelRatioF()));
    spinnerStep_ = (spinnerStep_ + 1) % kSpinnerSteps;
}

void ScannerButton::onClicked() {
    if (scanning_) {
        emit cancelRequested();
        return;
    }
    if (menu_->isEmpty()) return;
    // The menu opens 4 pixels below the button's lower-left corner.
    menu_->popup(mapToGlobal(QPoint(0, height() + 4)));
}

}  // namespace fildor::ui
