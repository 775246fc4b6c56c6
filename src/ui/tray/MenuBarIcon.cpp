/*
 * Composes the tray picture from the status image and a count badge, and words the matching
 * tooltip. looksLike lets a caller skip render when the result would be the same.
 */
#include "ui/tray/MenuBarIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace fildor::ui {

// Progress 0.51 and 0.52 both round to 0.5 and so look alike, as do counts of -1 and 0.
bool MenuBarIcon::looksLike(const MenuBarIcon& other) const {
    return StatusIcon::key(progress) == StatusIcon::key(other.progress) &&
           std::max(count, 0) == std::max(other.count, 0);
}

QPixmap MenuBarIcon::render(StatusIcon& images, const QColor& badge, const QColor& badgeText) const {
    const qreal ratio = images.devicePixelRatio();
    // Rounded up to whole device pixels: 22 × 1.25 = 27.5 becomes 28. Drawing below stays in
    // logical units.
    const int pixels = static_cast<int>(std::ceil(kSize * ratio));
    QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    const double inset = (kSize - StatusIcon::kSize) * 0.5;
    painter.drawPixmap(QPointF(inset, inset), images.image(progress));
    if (count > 0) {
        QFont font = painter.font();
        font.setPixelSize(8);
        font.setWeight(QFont::DemiBold);
        font.setStyleHint(QFont::SansSerif);
        painter.setFont(font);
        const QString text = QString::number(count);
        const double height = 10;
        // At least as wide as high, so a short number gets a circle, and never wider than the
        // icon: text 9 wide gives 13.
        const double width = std::min<double>(kSize, std::max(height, QFontMetricsF(font).horizontalAdvance(text) + 4));
        const QRectF pill(kSize - width, kSize - height, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badge);
        painter.drawRoundedRect(pill, height / 2, height / 2);
        painter.setPen(badgeText);
        painter.drawText(pill, Qt::AlignCenter, text);
    }
    // The painter must let go of the image before it is moved away.
    painter.end();
    return QPixmap::fromImage(std::move(canvas));
}

QString MenuBarIcon::toolTip() const {
    if (count <= 0) return QStringLiteral("Fildor");
    if (count == 1) return QStringLiteral("Fildor – 1 offenes Dokument");
    return QStringLiteral("Fildor – %1 offene Dokumente").arg(count);
}

}  // namespace fildor::ui
