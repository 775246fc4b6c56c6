/*
 * Lays out the footer as one row of child widgets and passes three of their signals on as its own.
 * It holds no application state: whoever owns the footer reaches the dot and the scanner button
 * through the accessors and feeds them from outside.
 */
#include "ui/panel/PanelFooter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "ui/common/UiStyle.h"
#include "ui/icons/Icons.h"
#include "ui/panel/PanelLook.h"
#include "ui/panel/ScannerButton.h"
#include "ui/panel/StatusDot.h"
#include "ui/settings/ModePicker.h"

namespace fildor::ui {

namespace {

QToolButton* footerButton(const QString& symbol, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // Colour and pixel ratio are read once, when the button is made.
    button->setIcon(tintedIconSet(symbol, secondary(appPalette()), 16, qApp->devicePixelRatio()));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(22, 22);
    button->setToolTip(tip);
    // The button shows no text, so its tip also serves as the name a screen reader speaks.
    button->setAccessibleName(tip);
    return button;
}

}  // namespace

PanelFooter::PanelFooter(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(10);

    mode_ = new ModePicker(this);
    // With no minimum of their own, the segments can share the fixed width of 130.
    for (AIMode mode : aimodes::allCases) mode_->segment(mode)->setMinimumWidth(0);
    mode_->setFixedWidth(130);
    row->addWidget(mode_, 0, Qt::AlignVCenter);
    dot_ = new StatusDot(this);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, keeping the mode and dot left and the buttons right.
    row->addStretch(1);

    scanner_ = new ScannerButton(this);
    row->addWidget(scanner_, 0, Qt::AlignVCenter);
    add_ = footerButton(QStringLiteral("plus"), QStringLiteral("Dateien hinzufügen"), this);
    row->addWidget(add_, 0, Qt::AlignVCenter);
    settings_ = footerButton(QStringLiteral("gear"), QStringLiteral("Einstellungen"), this);
    row->addWidget(settings_, 0, Qt::AlignVCenter);

    connect(mode_, &ModePicker::modeChosen, this, &PanelFooter::modeChosen);
    connect(add_, &QToolButton::clicked, this, &PanelFooter::chooseFiles);
    connect(settings_, &QToolButton::clicked, this, &PanelFooter::settingsRequested);
}

}  // namespace fildor::ui
