/*
 * Paints a button whose fill opacity follows its state. Pressing and releasing run fade_, whose
 * steps write opacity_ and repaint; a change of the enabled state skips the fade and jumps to the
 * new value. paintEvent() reads just opacity_, never the state behind it.
 */
#include "ui/review/PrimaryButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/common/UiStyle.h"

namespace fildor {

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(ui::systemFont(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    fade_.setDuration(kFadeMs);
    fade_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toDouble();
        update();
    });
    connect(this, &QPushButton::pressed, this, &PrimaryButton::fadeToTarget);
    connect(this, &QPushButton::released, this, &PrimaryButton::fadeToTarget);
}

// Disabled wins over pressed.
double PrimaryButton::targetOpacity() const {
    if (!isEnabled()) return kDisabled;
    return isDown() ? kPressed : kEnabled;
}

void PrimaryButton::fadeToTarget() {
    fade_.stop();
    if (!isEnabled()) {
        // A disabled button is dim whether pressed or not; nothing fades.
        opacity_ = kDisabled;
        update();
        return;
    }
    // Starting from the opacity drawn now keeps an interrupted fade from jumping: a release
    // halfway, at 0.9, goes back up from 0.9, not from 0.8.
    fade_.setStartValue(opacity_);
    fade_.setEndValue(targetOpacity());
    fade_.start();
}

void PrimaryButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // A fade still running would overwrite the new opacity with its next step.
        fade_.stop();
        opacity_ = targetOpacity();
        update();
    }
}

QSize PrimaryButton::sizeHint() const {
    // The 24 leaves 12 on each side of the centred text.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 24, 30};
}

QSize PrimaryButton::minimumSizeHint() const { return sizeHint(); }

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, ui::withOpacity(ui::accent(palette()), opacity_));
    if (hasFocus()) {
        painter.setPen(QPen(ui::withOpacity(ui::primary(palette()), 0.35), 1.5));
        painter.drawPath(shape);
    }
    // Replaces the focus ring's pen, which would otherwise colour the text.
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace fildor
