#pragma once
// The program's own icons, bundled as SVG in a Qt resource. An installed icon theme may stand in
// for those that have a common theme name.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace fildor::ui {

// ":/fildor/icons/<name>.svg"; makes sure the resource is registered first.
QString bundledIconPath(const QString& name);
QIcon bundledIcon(const QString& name);
// The theme's icon of that name when the theme has one, else the bundled icon.
QIcon themedIcon(const QString& themeName, const QString& bundledName);
// An SVG drawn black on clear, rendered at `size` points for the screen's pixel ratio and painted
// in `colour` where it covers; a null pixmap when the file cannot be read.
QPixmap tintedSvg(const QString& path, const QColor& colour, int size, qreal devicePixelRatio);
// The same for one of the bundled icons, by name.
QPixmap tintedIcon(const QString& name, const QColor& colour, int size, qreal ratio);
QIcon tintedIconSet(const QString& name, const QColor& colour, int size, qreal ratio);

}  // namespace fildor::ui
