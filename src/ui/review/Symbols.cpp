#include "ui/review/Symbols.h"

#include <QFile>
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

}  // namespace

bool hasSymbol(const QString& name) { return QFile::exists(pathOf(name)); }

QPixmap symbolPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    return ui::tintedSvg(pathOf(name), color, size, devicePixelRatio);
}

QIcon symbolIcon(const QString& name, const QColor& color) {
    QIcon icon;
    for (const int size : {16, 20}) {
        for (const qreal ratio : {1.0, 2.0}) {
            icon.addPixmap(symbolPixmap(name, size, color, ratio), QIcon::Normal);
            icon.addPixmap(symbolPixmap(name, size, ui::withOpacity(color, 0.35), ratio), QIcon::Disabled);
        }
    }
    return icon;
}

}  // namespace fildor::review
