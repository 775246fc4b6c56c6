/*
 * Paints a document's preview, or a symbol when there is no image, on a rounded frame with a
 * shadow. The finished picture is kept in composed_ and reused by paintEvent. A new image, a
 * palette change or another pixel ratio makes compose draw it again.
 */
#include "ui/review/Thumb.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/common/UiStyle.h"
#include "ui/review/Symbols.h"

namespace fildor {
namespace {

constexpr int kShadow = 3;
constexpr qreal kRadius = 6;
constexpr int kSymbolSize = 30;

}  // namespace

Thumb::Thumb(QWidget* parent) : QWidget(parent) {
    setFixedSize(kWidth + 2 * kShadow, kHeight + 2 * kShadow);
    // Clicks pass through to the widget beneath, so the picture does not swallow them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Sits one point above the middle: 2 points are free on top and 4 below, just enough for the
// widest ring, which is shifted down by one.
QRect Thumb::frame() const { return {kShadow, kShadow - 1, kWidth, kHeight}; }

void Thumb::setImage(const QImage& image) {
    // Copies of one image share the cache key, so setting the same picture again costs nothing; 0
    // stands for no image.
    const qint64 key = image.isNull() ? 0 : image.cacheKey();
    if (key == imageKey_) return;
    imageKey_ = key;
    image_ = image;
    composed_ = {};
    update();
}

// The largest rectangle of the image's proportions that fits the frame, centred in it.
QRectF Thumb::imageRect() const {
    const QRectF box = frame();
    if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0) return {};
    QSizeF size = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.left() + (box.width() - size.width()) / 2, box.top() + (box.height() - size.height()) / 2,
                  size.width(), size.height());
}

void Thumb::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    if (composed_.isNull() || composed_.devicePixelRatio() != ratio) composed_ = compose(ratio);
    QPainter(this).drawPixmap(0, 0, composed_);
}

void Thumb::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) composed_ = {};
}

QPixmap Thumb::compose(qreal ratio) const {
    QPixmap canvas((QSizeF(size()) * ratio).toSize());
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = frame();
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);

    // A soft shadow one point below: a few widening rings, fading out.
    for (int ring = kShadow; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, 1).adjusted(-ring, -ring, ring, ring), kRadius + ring, kRadius + ring);
        // The alpha is 8, 10 and 16 for rings 3, 2 and 1; the overlap darkens it further towards
        // the frame.
        painter.fillPath(shadow, QColor(0, 0, 0, 12 / ring + 4));
    }
    painter.fillPath(shape, ui::withOpacity(ui::quaternary(palette()), 0.4));
    // Set after the shadow, which lies outside this shape and would be cut off.
    painter.setClipPath(shape);
    if (!image_.isNull()) {
        const QRectF target = imageRect();
        // Scaled straight to device pixels to stay sharp; imageRect has already settled the
        // proportions.
        const QSize pixels = (target.size() * ratio).toSize();
        QPixmap scaled = QPixmap::fromImage(image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled.setDevicePixelRatio(ratio);
        painter.drawPixmap(target.topLeft(), scaled);
    } else {
        const QPixmap symbol = review::symbolPixmap(QStringLiteral("doc.text"), kSymbolSize, ui::secondary(palette()), ratio);
        painter.drawPixmap(QPointF(box.center().x() - kSymbolSize / 2.0, box.center().y() - kSymbolSize / 2.0), symbol);
    }
    return canvas;
}

}  // namespace fildor
