/*
 * Shows the first of a list of addresses on a painted capsule and reports what the user picks
 * through two signals; it sends no mail itself. setAddresses() drives it: the chip starts hidden,
 * appears with a non-empty list and hides again with an empty one. A left click emits clicked()
 * without an address, so the receiver has to choose one, while a menu entry emits its own.
 */
#include "ui/review/MailChip.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/common/UiStyle.h"
#include "ui/common/ElidedLabel.h"
#include "ui/review/Symbols.h"

namespace fildor {

MailChip::MailChip(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);
    icon_ = new QLabel(this);
    icon_->setPixmap(review::symbolPixmap(QStringLiteral("envelope"), 12, ui::primary(palette()), devicePixelRatioF()));
    label_ = new ElidedLabel(Qt::ElideRight, this);
    label_->setFont(ui::font(ui::TextStyle::caption));
    label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(icon_);
    layout->addWidget(label_, 1);
    setVisible(false);
}

QString MailChip::text() const { return label_->text(); }

void MailChip::setAddresses(const std::vector<std::string>& addresses) {
    if (addresses == addresses_ && !label_->text().isEmpty()) return;
    addresses_ = addresses;
    setVisible(!addresses_.empty());
    if (addresses_.empty()) return;
    label_->setText(QStringLiteral("Mail an ") + QString::fromStdString(addresses_.front()));
    setToolTip(addresses_.size() == 1 ? QStringLiteral("Mail mit Anhang öffnen")
                                      : QStringLiteral("Rechtsklick: andere Empfänger"));
    updateGeometry();
}

std::unique_ptr<QMenu> MailChip::menu() {
    auto menu = std::make_unique<QMenu>(this);
    // The text is captured by value, so an entry keeps its address even if the list is replaced
    // while the menu is open.
    for (const std::string& address : addresses_) {
        const QString text = QString::fromStdString(address);
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, [this, text] { emit addressPicked(text); });
    }
    return menu;
}

// The 12 and 4 repeat the icon size and the layout spacing set in the constructor and have to
// change together with them.
QSize MailChip::sizeHint() const {
    const QMargins margins = layout()->contentsMargins();
    return {margins.left() + 12 + 4 + label_->sizeHint().width() + margins.right() + 1,
            margins.top() + std::max(12, label_->sizeHint().height()) + margins.bottom()};
}

// Below the preferred width the label gives way and elides on the right.
QSize MailChip::minimumSizeHint() const { return {60, sizeHint().height()}; }

void MailChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF box = rect();
    capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.fillPath(capsule, ui::withOpacity(ui::accent(palette()), 0.15));
}

void MailChip::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging off the chip before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

void MailChip::contextMenuEvent(QContextMenuEvent* event) {
    auto shown = menu();
    shown->exec(event->globalPos());
}

}  // namespace fildor
