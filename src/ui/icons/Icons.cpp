/*
 * Builds icons and pixmaps from bundled SVG files, optionally recoloured. The bundled lookups all
 * go through bundledIconPath, which registers the resource before handing out a path into it.
 */
#include "ui/icons/Icons.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

// The resource lives in a static library: nothing would pull its registration in by itself.
static void registerIconResource() { Q_INIT_RESOURCE(icons); }

namespace fildor::ui {

QString bundledIconPath(const QString& name) {
    // A static local is initialised once, so the registration runs on the first call only.
    static const bool registered = (registerIconResource(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/fildor/icons/%1.svg").arg(name);
}

QIcon bundledIcon(const QString& name) { return QIcon(bundledIconPath(name)); }

QIcon themedIcon(const QString& themeName, const QString& bundledName) {
    return QIcon::fromTheme(themeName, bundledIcon(bundledName));
}

QPixmap tintedSvg(const QString& path, const QColor& colour, int size, qreal devicePixelRatio) {
    QSvgRenderer renderer(path);
    // An unreadable SVG gives a null pixmap, which callers can test with isNull().
    if (!renderer.isValid()) return {};
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed further and returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // The colour replaces the black, keeping the shape's coverage.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
    }
    // Set only after painting, which works in device pixels: size 16 at ratio 1.5 fills 24 pixels.
    // Set earlier, it would scale the drawing a second time.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap tintedIcon(const QString& name, const QColor& colour, int size, qreal ratio) {
    return tintedSvg(bundledIconPath(name), colour, size, ratio);
}

QIcon tintedIconSet(const QString& name, const QColor& colour, int size, qreal ratio) {
    return QIcon(tintedIcon(name, colour, size, ratio));
}

}  // namespace fildor::ui
