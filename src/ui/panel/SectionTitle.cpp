/*
 * Styles a label as a heading; the title is upper-cased only in the constructor, so a later
 * setText() shows its text unchanged.
 */
#include "ui/panel/SectionTitle.h"

#include "ui/common/UiStyle.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

SectionTitle::SectionTitle(const QString& title, QWidget* parent) : QLabel(title.toUpper(), parent) {
    setTextFormat(Qt::PlainText);
    setContentsMargins(16, 0, 16, 0);
    setFont(systemFont(11, QFont::DemiBold));
    setTextColour(this, secondary(appPalette()));
}

}  // namespace fildor::ui
