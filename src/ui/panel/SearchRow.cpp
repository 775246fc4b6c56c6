/*
 * Combines a frameless line edit with a symbol and a clear button on a rounded box that the widget
 * paints itself. User input and the clear button both end in the edited signal, while setText
 * changes the field silently, so the owner can write its state back without a loop. Each of these
 * paths calls updateClear, which derives the button's visibility from the field's current text.
 */
#include "ui/panel/SearchRow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include "ui/common/UiStyle.h"
#include "ui/icons/Icons.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

namespace {
constexpr int kOuter = 16;
constexpr int kInner = 10;
}  // namespace

SearchRow::SearchRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // 16 pixels lie outside the painted box and 10 inside it, so the content starts 26 pixels from
    // the widget's edge.
    row->setContentsMargins(kOuter + kInner, kOuter + kInner, kOuter + kInner, kOuter + kInner);
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), secondary(appPalette()), 16, this), 0,
                   Qt::AlignVCenter);

    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setPlaceholderText(QString::fromUtf8(kPlaceholder));
    field_->setFont(ui::font(TextStyle::body));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The field's own background is made transparent so that the box from paintEvent shows
    // through.
    QPalette clear = field_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(clear);
    row->addWidget(field_, 1);

    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setIcon(tintedIconSet(QStringLiteral("clear"), tertiary(appPalette()), 14, qApp->devicePixelRatio()));
    clear_->setIconSize(QSize(14, 14));
    clear_->setToolTip(QStringLiteral("Suche leeren"));
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setCursor(Qt::ArrowCursor);
    row->addWidget(clear_, 0, Qt::AlignVCenter);

    // textEdited fires for user edits only, not for setText() or clear(). That keeps setText
    // silent, and it is why the clear handler has to emit edited itself.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        updateClear();
        emit edited(text);
    });
    connect(field_, &QLineEdit::returnPressed, this, &SearchRow::askRequested);
    connect(clear_, &QToolButton::clicked, this, [this] {
        field_->clear();
        updateClear();
        emit edited(QString());
    });
    updateClear();
}

void SearchRow::setText(const QString& text) {
    // Setting an equal text would still move the cursor to the end and drop the selection and undo
    // history.
    if (field_->text() != text) field_->setText(text);
    updateClear();
}

QString SearchRow::text() const { return field_->text(); }

void SearchRow::updateClear() { clear_->setVisible(!field_->text().isEmpty()); }

void SearchRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(quaternary(appPalette()), 0.5));
    // Only the outer margin is taken off: a widget of 400 x 80 gets a box of 368 x 48.
    painter.drawRoundedRect(QRectF(rect()).adjusted(kOuter, kOuter, -kOuter, -kOuter), 10, 10);
}

}  // namespace fildor::ui
