/*
 * Builds a row of checkable buttons from the list of modes and ties them together in an exclusive
 * button group. Each button's group id is its mode's integer value, so ids and modes convert by a
 * plain cast. User clicks go out as modeChosen, while setMode() only moves the check mark.
 */
#include "ui/settings/ModePicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace fildor {

ModePicker::ModePicker(QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A segmented control: joined segments, the chosen one in the accent colour.
    const QString segment = QStringLiteral(
        "QPushButton { border: 1px solid palette(mid); background: palette(button); padding: 3px 16px; %1 }"
        "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
        " border-color: palette(highlight); }");
    const QString leftEdge = QStringLiteral("border-top-left-radius: 5px; border-bottom-left-radius: 5px;");
    const QString rightEdge = QStringLiteral("border-top-right-radius: 5px; border-bottom-right-radius: 5px;");
    for (AIMode mode : aimodes::allCases) {
        const QString text = QString::fromUtf8(aimodes::rawValue(mode).data(), aimodes::rawValue(mode).size());
        auto* button = new QPushButton(text, this);
        button->setCheckable(true);
        button->setMinimumWidth(90);
        // The first mode gets rounded left corners, the other rounded right ones; they replace %1
        // in the sheet.
        button->setStyleSheet(segment.arg(mode == aimodes::allCases.front() ? leftEdge : rightEdge));
        group_->addButton(button, static_cast<int>(mode));
        row->addWidget(button);
    }
    row->addStretch(1);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { emit modeChosen(static_cast<AIMode>(id)); });
}

// With nothing checked, checkedId() is -1 and the result is local.
AIMode ModePicker::mode() const { return group_->checkedId() == static_cast<int>(AIMode::api) ? AIMode::api : AIMode::local; }

void ModePicker::setMode(AIMode mode) {
    // setChecked() does not raise idClicked, so modeChosen stays silent; the exclusive group
    // unchecks the previous segment.
    if (QAbstractButton* button = group_->button(static_cast<int>(mode))) button->setChecked(true);
}

QPushButton* ModePicker::segment(AIMode mode) const {
    return static_cast<QPushButton*>(group_->button(static_cast<int>(mode)));
}

}  // namespace fildor
