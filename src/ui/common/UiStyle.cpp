#include "ui/common/UiStyle.h"

#include <QApplication>

namespace fildor::ui {

QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }
// A little stronger than the faint label colours of other desktops: the card's small print has to
// stay readable on a pale window at small sizes.
QColor secondary(const QPalette& palette) { return withOpacity(primary(palette), 0.62); }
QColor tertiary(const QPalette& palette) { return withOpacity(primary(palette), 0.42); }
QColor quaternary(const QPalette& palette) { return withOpacity(primary(palette), 0.13); }
QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }

QFont systemFont(int pixels, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont font(TextStyle style, QFont::Weight weight) {
    switch (style) {
        case TextStyle::body: return systemFont(13, weight);
        case TextStyle::callout: return systemFont(12, weight);
        case TextStyle::caption: return systemFont(11, weight);
        case TextStyle::caption2: return systemFont(10, weight);
    }
    return systemFont(13, weight);
}

}  // namespace fildor::ui
