/*
 * Shows a list of strings as painted buttons in a column and reports the text of the one clicked.
 * setItems replaces the chips as a whole, and each new chip is wired to emit picked with its own
 * text. A chip computes its size and its shortened text from the same horizontal padding that it
 * paints with, so those places have to change together.
 */
#include "ui/review/FlowChips.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/common/UiStyle.h"

namespace fildor {
namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 3;

}  // namespace

Chip::Chip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(ui::font(ui::TextStyle::caption));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The size hint is the upper limit: a chip does not stretch, but can shrink down to
    // minimumSizeHint.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setToolTip(text);
}

QSize Chip::sizeHint() const {
    const QFontMetrics metrics(font());
    // A text 60 pixels wide gives 60 + 16 + 1 = 77. shownText then has 77 - 16 = 61 to fill, so
    // the text is not shortened at the preferred width.
    return {metrics.horizontalAdvance(text()) + 2 * kPadX + 1, metrics.height() + 2 * kPadY};
}

QSize Chip::minimumSizeHint() const { return {2 * kPadX + QFontMetrics(font()).horizontalAdvance(QStringLiteral("a…z")), sizeHint().height()}; }

QString Chip::shownText() const {
    return QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, width() - 2 * kPadX);
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    QPainterPath capsule;
    // A radius of half the height turns the short sides into half circles.
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    QColor fill = ui::withOpacity(ui::quaternary(palette()), 0.6);
    if (isDown()) fill = ui::quaternary(palette());
    painter.fillPath(capsule, fill);
    if (hasFocus()) {
        painter.setPen(QPen(ui::accent(palette()), 1.5));
        painter.drawPath(capsule);
    }
    painter.setPen(ui::primary(palette()));
    painter.setFont(font());
    painter.drawText(box.adjusted(kPadX, 0, -kPadX, 0), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

FlowChips::FlowChips(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(4);
    setVisible(false);
}

std::vector<Chip*> FlowChips::chips() const {
    std::vector<Chip*> result;
    for (int i = 0; i < layout_->count(); ++i) {
        if (auto* chip = qobject_cast<Chip*>(layout_->itemAt(i)->widget())) result.push_back(chip);
    }
    return result;
}

void FlowChips::setItems(const std::vector<QString>& items) {
    // Also compares the number of chips in the layout, so an equal list is skipped only when its
    // chips exist. An empty list on a new widget returns here and leaves it hidden.
    if (items == items_ && layout_->count() == static_cast<int>(items.size())) return;
    items_ = items;
    while (QLayoutItem* item = layout_->takeAt(0)) {
        // takeAt() only detaches the layout item. The chip is still a child of this widget and
        // would stay on screen, so both are deleted.
        delete item->widget();
        delete item;
    }
    for (const QString& text : items_) {
        auto* chip = new Chip(text, this);
        // The handler holds its own copy of the text and does not depend on items_ staying
        // unchanged.
        connect(chip, &Chip::clicked, this, [this, text] { emit picked(text); });
        layout_->addWidget(chip, 0, Qt::AlignLeft);
    }
    setVisible(!items_.empty());
}

}  // namespace fildor
