#include "ui/icons/Icons.h"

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

}  // namespace fildor::ui
