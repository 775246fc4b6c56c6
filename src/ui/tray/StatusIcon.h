#pragma once
// The tray symbol, and while documents are in flight the ring around it that fills clockwise with
// the inbox's progress. One image per twentieth of progress is drawn and kept for the whole run.

#include <QColor>
#include <QPixmap>
#include <map>
#include <optional>

namespace fildor::ui {

class StatusIcon {
public:
    static constexpr int kSize = 18;  // logical pixels, square

    // Images for the given screen scale; drawn in `tint` (the symbol and arc at full strength, the
    // ring's track at a quarter of it).
    explicit StatusIcon(qreal devicePixelRatio = 1.0, QColor tint = Qt::black);

    // The progress rounded to twentieths (halves away from zero), or -1 without progress.
    static double key(std::optional<double> progress);
    // Where the arc ends, in degrees counter-clockwise from three o'clock; it starts at 90 (the top)
    // and runs clockwise over at least one twentieth of the circle. `rounded` is a key, not -1.
    static double endAngle(double rounded);

    // The image for the progress (rounded to twentieths); equal keys give the same pixmap (shared
    // data, equal cacheKey()). Main thread only.
    QPixmap image(std::optional<double> progress);
    std::size_t cachedImages() const { return cache_.size(); }
    qreal devicePixelRatio() const { return devicePixelRatio_; }

private:
    QPixmap draw(double key) const;

    qreal devicePixelRatio_;
    QColor tint_;
    std::map<double, QPixmap> cache_;
};

}  // namespace fildor::ui
