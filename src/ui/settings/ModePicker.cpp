#include "ui/settings/ModePicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace fildor {

ModePicker::ModePicker(QWidget* parent) : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (AIMode mode : aimodes::allCases) {
        const QString text = QString::fromUtf8(aimodes::rawValue(mode).data(), aimodes::rawValue(mode).size());
        auto* button = new QPushButton(text, this);
        button->setCheckable(true);
        button->setMinimumWidth(90);
        group_->addButton(button, static_cast<int>(mode));
        row->addWidget(button);
    }
    row->addStretch(1);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) { emit modeChosen(static_cast<AIMode>(id)); });
}

AIMode ModePicker::mode() const { return group_->checkedId() == static_cast<int>(AIMode::api) ? AIMode::api : AIMode::local; }

void ModePicker::setMode(AIMode mode) {
    if (QAbstractButton* button = group_->button(static_cast<int>(mode))) button->setChecked(true);
}

QPushButton* ModePicker::segment(AIMode mode) const {
    return static_cast<QPushButton*>(group_->button(static_cast<int>(mode)));
}

}  // namespace fildor
