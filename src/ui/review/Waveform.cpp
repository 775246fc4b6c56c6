/*
 * Draws five bars and lets a timer move the lit one along. The running timer is itself the
 * animation state: painting and the getter both ask it, so there is no second flag to keep in
 * step.
 */
#include "ui/review/Waveform.h"

#include <array>

#include <QPainter>

#include "ui/common/UiStyle.h"

namespace fildor {
namespace {

constexpr std::array<double, 5> kBars{0.35, 0.7, 1.0, 0.6, 0.4};

}  // namespace

Waveform::Waveform(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    timer_.setInterval(140);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % static_cast<int>(kBars.size());
        update();
    });
}

QSize Waveform::sizeHint() const { return {15, 13}; }

void Waveform::setAnimating(bool animating) {
    // Starting a running timer again would restart its interval, so a repeated request changes
    // nothing.
    if (animating == timer_.isActive()) return;
    if (animating) {
        timer_.start();
    } else {
        timer_.stop();
        phase_ = 0;
    }
    update();
}

void Waveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = ui::accent(palette());
    const qreal barWidth = 1.8;
    // The space left over is shared between the bars: at 15 pixels wide, (15 - 5 × 1.8) / 4 gives
    // gaps of 1.5.
    const qreal gap = (width() - kBars.size() * barWidth) / (kBars.size() - 1);
    for (std::size_t i = 0; i < kBars.size(); ++i) {
        const qreal h = kBars[i] * height();
        const QRectF bar(i * (barWidth + gap), (height() - h) / 2, barWidth, h);
        // While listening the bars light up in turn; still, all are full.
        const bool lit = !timer_.isActive() || static_cast<int>(i) == phase_;
        painter.setPen(Qt::NoPen);
        painter.setBrush(lit ? tint : ui::withOpacity(tint, 0.35));
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}

}  // namespace fildor
