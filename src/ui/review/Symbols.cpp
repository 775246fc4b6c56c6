#include "ui/review/Symbols.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include "ui/common/UiStyle.h"
#include "ui/icons/Icons.h"

// Resources of a static library must be registered by name, once, from the global namespace.
static void registerReviewSymbols() { Q_INIT_RESOURCE(review); }

namespace fildor::review {
namespace {

QString pathOf(const QString& name) {
    static const bool registered = (registerReviewSymbols(), true);
    (void)registered;
    return QStringLiteral(":/review/symbols/%1.svg").arg(name);
}

// Drawn pictures belong to the application: they go before it does.
QHash<QString, QPixmap>& drawnPixmaps() {
    static QHash<QString, QPixmap> drawn;
    return drawn;
}

QHash<QString, QIcon>& madeIcons() {
    static QHash<QString, QIcon> made;
    return made;
}

void forgetDrawn() {
    drawnPixmaps().clear();
    madeIcons().clear();
}

void rememberUntilExit() {
    static const bool registered = (qAddPostRoutine(forgetDrawn), true);
    (void)registered;
}

}  // namespace

bool hasSymbol(const QString& name) { return QFile::exists(pathOf(name)); }

// Drawn once per name, size, colour and pixel ratio: every card shows the same few symbols, and a
// card is built each time it comes into view.
QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    rememberUntilExit();
    QHash<QString, QPixmap>& drawn = drawnPixmaps();
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(name).arg(size).arg(color.rgba()).arg(devicePixelRatio);
    if (const auto found = drawn.constFind(key); found != drawn.cend()) return *found;
    const QPixmap pixmap = ui::tintedSvg(pathOf(name), color, size, devicePixelRatio);
    drawn.insert(key, pixmap);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    rememberUntilExit();
    QHash<QString, QIcon>& made = madeIcons();
    const QString key = QStringLiteral("%1/%2").arg(name).arg(color.rgba());
    if (const auto found = made.constFind(key); found != made.cend()) return *found;
    QIcon& icon = made[key];
    for (const int size : {16, 20}) {
        for (const qreal ratio : {1.0, 2.0}) {
            icon.addPixmap(symbolPixmap(name, size, color, ratio), QIcon::Normal);
            icon.addPixmap(symbolPixmap(name, size, ui::withOpacity(color, 0.35), ratio), QIcon::Disabled);
        }
    }
    return icon;
}

}  // namespace fildor::review
