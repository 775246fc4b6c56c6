#include "ui/icons/Icons.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

// The resource lives in a static library: nothing would pull its registration in by itself.
static void registerIconResource() { Q_INIT_RESOURCE(icons); }

namespace fildor::ui {

QString bundledIconPath(const QString& name) {
    static const bool registered = (registerIconResource(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/fildor/icons/%1.svg").arg(name);
}

QIcon bundledIcon(const QString& name) { return QIcon(bundledIconPath(name)); }

QIcon themedIcon(const QString& themeName, const QString& bundledName) {
    return QIcon::fromTheme(themeName, bundledIcon(bundledName));
}

QPixmap tintedIcon(const QString& name, const QColor& colour, int size, qreal ratio) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(bundledIconPath(name)).render(&painter, QRectF(0, 0, size, size));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), colour);
    return pixmap;
}

QIcon tintedIconSet(const QString& name, const QColor& colour, int size, qreal ratio) {
    return QIcon(tintedIcon(name, colour, size, ratio));
}

}  // namespace fildor::ui
