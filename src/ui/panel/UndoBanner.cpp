#include "ui/panel/UndoBanner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

#include "ui/common/UiStyle.h"
#include "ui/panel/ClampedText.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

UndoBanner::UndoBanner(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->addWidget(symbolLabel(QStringLiteral("checkmark-circle"), QColor(0x2e, 0xa0, 0x43), 16, this), 0,
                   Qt::AlignVCenter);
    text_ = new ClampedText(1, this);
    text_->setFont(ui::font(TextStyle::callout));
    row->addWidget(text_, 1, Qt::AlignVCenter);
    button_ = new QPushButton(QStringLiteral("Rückgängig"), this);
    button_->setToolTip(QStringLiteral("Strg+Z"));
    row->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QPushButton::clicked, this, &UndoBanner::undoRequested);

    shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
    shortcut_->setContext(Qt::WindowShortcut);
    shortcut_->setEnabled(false);
    connect(shortcut_, &QShortcut::activated, this, &UndoBanner::undoRequested);
}

void UndoBanner::setName(const QString& name) { text_->setText(name + QStringLiteral(" abgelegt")); }
QString UndoBanner::text() const { return text_->text(); }

// The shortcut belongs to the shown banner only: without it the panel has no Ctrl+Z of its own.
void UndoBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shortcut_->setEnabled(true);
}

void UndoBanner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shortcut_->setEnabled(false);
}

void UndoBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(primary(appPalette()), 0.05));
}

}  // namespace fildor::ui
