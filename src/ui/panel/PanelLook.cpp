/*
 * Colours widget text through the widget's own palette and makes fixed-size labels from tinted
 * symbols.
 */
#include "ui/panel/PanelLook.h"

#include <QApplication>

#include "ui/icons/Icons.h"

namespace fildor::ui {

void setTextColour(QWidget* widget, const QColor& colour) {
    // Changes a copy, so the other roles stay; three roles are set because labels and buttons draw
    // text from different ones.
    QPalette look = widget->palette();
    look.setColor(QPalette::WindowText, colour);
    look.setColor(QPalette::Text, colour);
    look.setColor(QPalette::ButtonText, colour);
    widget->setPalette(look);
}

QLabel* symbolLabel(const QString& name, const QColor& colour, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedIcon(name, colour, size, qApp->devicePixelRatio()));
    label->setFixedSize(size, size);
    return label;
}

QPalette appPalette() { return QApplication::palette(); }

}  // namespace fildor::ui
