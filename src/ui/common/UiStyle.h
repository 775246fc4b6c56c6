#pragma once
// The look of the windows in one place: the graded foreground and fill colours derived from the
// window's palette, the accent colour, and the text styles in pixels.

#include <QColor>
#include <QFont>
#include <QPalette>

namespace fildor::ui {

enum class TextStyle { body, callout, caption, caption2 };

// Text colours, each fainter than the one before.
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
// The faintest fill (tracks, chips, the thumbnail's background).
QColor quaternary(const QPalette& palette);
// The desktop's accent colour.
QColor accent(const QPalette& palette);
// `color` at `opacity` times its own alpha.
QColor withOpacity(QColor color, double opacity);

// The application font at the style's pixel size, with `weight`.
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
// The application font at `pixels`, with `weight`.
QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal);

}  // namespace fildor::ui
