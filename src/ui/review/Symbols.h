#pragma once
// The card's icons: small SVG symbols bundled with the program, drawn in any colour.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace fildor::review {

// `name` is the symbol's name ("folder", "mic.fill", …); `size` in device-independent pixels.
// An unknown name gives an empty picture.
QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
// The symbol as an icon for buttons: normal in `color`, disabled faded.
QIcon symbolIcon(const QString& name, const QColor& color);
// Whether the symbol is bundled.
bool hasSymbol(const QString& name);

}  // namespace fildor::review
