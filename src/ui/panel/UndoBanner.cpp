#include "ui/panel/UndoBanner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>

#include "ui/common/UiStyle.h"
#include "ui/panel/ClampedText.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

namespace {

// Whether `widget` is a text field with an edit of its own that Ctrl+Z would undo.
bool hasOwnUndo(const QObject* widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly() && line->isUndoAvailable();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly() && plain->document()->isUndoAvailable();
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
        return !rich->isReadOnly() && rich->document()->isUndoAvailable();
    return false;
}

}  // namespace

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
// Meanwhile every text field of the window is asked first whether the key is its own: they all
// claim Ctrl+Z, also with nothing to undo (after a filing by keys the focus rests in the next
// card's name field, freshly filled).
void UndoBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shortcut_->setEnabled(true);
    qApp->installEventFilter(this);
}

void UndoBanner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shortcut_->setEnabled(false);
    qApp->removeEventFilter(this);
}

bool UndoBanner::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!key->matches(QKeySequence::Undo) || !widget || widget->window() != window() || hasOwnUndo(widget))
        return false;
    // Not claimed: the key goes to the banner's shortcut.
    event->ignore();
    return true;
}

void UndoBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(primary(appPalette()), 0.05));
}

}  // namespace fildor::ui
