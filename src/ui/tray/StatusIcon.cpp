#include "ui/tray/StatusIcon.h"

#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

#include "ui/icons/Icons.h"

namespace fildor::ui {

namespace {

constexpr double kRadius = 7.5;
constexpr double kLineWidth = 1.5;
constexpr double kMinimumShare = 0.05;

// Draws the bundled symbol in a square of `side` centred in the image.
void drawSymbol(QPainter& painter, const QString& name, double side) {
    QSvgRenderer renderer(bundledIconPath(name));
    if (!renderer.isValid()) return;  // no symbol: the ring is still drawn
    const double origin = (StatusIcon::kSize - side) * 0.5;
    renderer.render(&painter, QRectF(origin, origin, side, side));
}

}  // namespace

StatusIcon::StatusIcon(qreal devicePixelRatio, QColor tint)
    : devicePixelRatio_(devicePixelRatio > 0 ? devicePixelRatio : 1.0), tint_(std::move(tint)) {}

double StatusIcon::key(std::optional<double> progress) {
    if (!progress) return -1;
    return std::round(*progress * 20.0) / 20.0;
}

double StatusIcon::endAngle(double rounded) {
    if (rounded >= 1.0) return -270.0;
    return 90.0 - 360.0 * std::max(rounded, kMinimumShare);
}

QPixmap StatusIcon::image(std::optional<double> progress) {
    const double k = key(progress);
    auto found = cache_.find(k);
    if (found == cache_.end()) found = cache_.emplace(k, draw(k)).first;
    return found->second;
}

QPixmap StatusIcon::draw(double k) const {
    const int pixels = static_cast<int>(std::ceil(kSize * devicePixelRatio_));
    QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(devicePixelRatio_);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool inFlight = k >= 0;
        drawSymbol(painter, inFlight ? QStringLiteral("tray-small") : QStringLiteral("tray"), inFlight ? 8.5 : 13.0);
        if (inFlight) {
            const QPointF centre(kSize * 0.5, kSize * 0.5);
            const QRectF circle(centre.x() - kRadius, centre.y() - kRadius, 2 * kRadius, 2 * kRadius);
            QColor track(Qt::black);
            track.setAlphaF(0.25);
            painter.setPen(QPen(track, kLineWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
            // Qt counts angles counter-clockwise in sixteenths of a degree: a negative span runs
            // clockwise from the top.
            painter.setPen(QPen(Qt::black, kLineWidth, Qt::SolidLine, Qt::RoundCap));
            const double span = endAngle(k) - 90.0;
            painter.drawArc(circle, 90 * 16, static_cast<int>(std::lround(span * 16)));
        }
        // Everything was drawn in black: only its opacity counts, the colour comes from the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(0, 0, kSize, kSize), tint_);
    }
    return QPixmap::fromImage(std::move(canvas));
}

}  // namespace fildor::ui
