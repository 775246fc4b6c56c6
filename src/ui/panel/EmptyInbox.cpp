/*
 * Draws a dashed area around a symbol, a hint and a button. It handles no drag itself: its owner
 * reports one through setDropTargeted(), which changes the border colour, and a press of the
 * button leaves as the chooseFiles signal.
 */
#include "ui/panel/EmptyInbox.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/UiStyle.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

namespace {
constexpr int kSideMargin = 16;
// The dash pattern is divided by this width: 5 / 1.5 is about 3.33 line widths, so dashes stay 5
// long when the width changes.
constexpr qreal kLineWidth = 1.5;
}  // namespace

EmptyInbox::EmptyInbox(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideMargin, 24, kSideMargin, 24);
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);

    auto* symbol = symbolLabel(QStringLiteral("tray-download"), secondary(appPalette()), 30, this);
    auto* hint = new QLabel(QStringLiteral("Ziehe ein PDF hierher oder scanne"), this);
    hint->setFont(ui::font(TextStyle::callout));
    setTextColour(hint, secondary(appPalette()));
    hint->setAlignment(Qt::AlignHCenter);
    choose_ = new QPushButton(QStringLiteral("Datei wählen…"), this);
    choose_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    column->addWidget(symbol, 0, Qt::AlignHCenter);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addWidget(choose_, 0, Qt::AlignHCenter);
    // Connects signal to signal; the checked flag of clicked is dropped.
    connect(choose_, &QPushButton::clicked, this, &EmptyInbox::chooseFiles);
}

void EmptyInbox::setDropTargeted(bool targeted) {
    // Repeated reports of the same state cause no repaint.
    if (targeted == dropTargeted_) return;
    dropTargeted_ = targeted;
    update();
}

// Worked out from the state and palette on each call, so painting and outside callers get the same
// colour.
QColor EmptyInbox::borderColour() const {
    return dropTargeted_ ? accent(appPalette()) : withOpacity(secondary(appPalette()), 0.25);
}

void EmptyInbox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the line so the stroke stays inside the area.
    const QRectF area = QRectF(rect()).adjusted(kSideMargin, 0, -kSideMargin, 0);
    // A stroke is centred on its path. Here that is 0.75 to each side, and at top and bottom,
    // where the area meets the widget's edge, the outer half would be clipped.
    const QRectF edge = area.adjusted(kLineWidth / 2, kLineWidth / 2, -kLineWidth / 2, -kLineWidth / 2);
    QPen pen(borderColour(), kLineWidth);
    // Dash lengths are in line widths: 5 points drawn, 5 left out.
    pen.setDashPattern({5 / kLineWidth, 5 / kLineWidth});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(edge, 12, 12);
}

}  // namespace fildor::ui
