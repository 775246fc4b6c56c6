/*
 * Paints a score as a filled capsule over a paler track and puts the same score into words for
 * screen readers; set() stores the value and asks for a repaint, and the static helpers turn it
 * into a width or a percentage.
 */
#include "ui/review/Likelihood.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/common/UiStyle.h"

namespace fildor {
namespace {

// A score that is not a number shows as none.
double usable(double value) { return std::isfinite(value) ? value : 0; }

void capsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.fillPath(path, color);
}

}  // namespace

Likelihood::Likelihood(double value, bool highlighted, QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    value_ = -1;  // so that set() always labels the bar
    set(value, highlighted);
}

// Low scores still show a sliver: 0.5 gives 18, but 0.02 is raised to 0.06 and gives 2.16.
double Likelihood::fillWidth(double value) {
    value = usable(value);
    if (value >= 1) return kTrackWidth;
    return kTrackWidth * std::max(value, kMinimumShare);
}

// 0.125 becomes 12.5 and is rounded to 13.
long Likelihood::percent(double value) {
    value = usable(value);
    if (value >= 1) return 100;
    return std::lround(value * 100);
}

QString Likelihood::spokenText(double value) {
    return QStringLiteral("Passt zu %1 Prozent").arg(percent(value));
}

void Likelihood::set(double value, bool highlighted) {
    // NaN is unequal to itself, so a repeated NaN passes this check and is labelled and painted
    // again, as 0 per cent.
    if (value == value_ && highlighted == highlighted_) return;
    value_ = value;
    highlighted_ = highlighted;
    setAccessibleName(spokenText(value));
    update();
}

QSize Likelihood::sizeHint() const { return {static_cast<int>(kTrackWidth), static_cast<int>(kHeight)}; }

void Likelihood::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal top = (height() - kHeight) / 2;
    capsule(painter, QRectF(0, top, kTrackWidth, kHeight), ui::quaternary(palette()));
    const QColor fill = highlighted_ ? ui::accent(palette()) : ui::withOpacity(ui::secondary(palette()), 0.6);
    capsule(painter, QRectF(0, top, fillWidth(value_), kHeight), fill);
}

}  // namespace fildor
