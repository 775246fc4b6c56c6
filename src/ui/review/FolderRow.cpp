/*
 * Makes a whole row with a key hint, folder path, likelihood and check mark act as one button. The
 * constructor builds the children, and set fills them, both the first time and when the row is
 * reused for another folder. The selection shows in two places, the check mark pixmap and the
 * painted background, which set refreshes together. Colours come from the palette, so changeEvent
 * renews those stored in children.
 */
#include "ui/review/FolderRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/common/Breadcrumb.h"
#include "ui/common/UiStyle.h"
#include "ui/review/Likelihood.h"
#include "ui/review/Symbols.h"

namespace fildor {
namespace {

constexpr int kCheckSize = 12;

}  // namespace

FolderRow::FolderRow(int index, const FolderCandidate& folder, bool selected, QWidget* parent)
    : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(8);
    key_ = new QLabel(this);
    key_->setFont(ui::systemFont(10));
    key_->setAlignment(Qt::AlignCenter);
    key_->setFixedWidth(kKeyColumn);
    breadcrumb_ = new Breadcrumb({}, this);
    likelihood_ = new Likelihood(0, false, this);
    check_ = new QLabel(this);
    check_->setFixedWidth(kCheckColumn);
    check_->setAlignment(Qt::AlignCenter);
    // The children let mouse events through, so a click anywhere on the row reaches the button
    // itself.
    for (QWidget* child : std::initializer_list<QWidget*>{key_, breadcrumb_, likelihood_, check_}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layout->addWidget(key_);
    layout->addWidget(breadcrumb_, 1);
    layout->addWidget(likelihood_);
    layout->addWidget(check_);
    // The null event stands for the first colouring. It needs key_ to exist and leaves the check
    // mark to set(), which draws it next.
    changeEvent(nullptr);
    set(index, folder, selected);
}

// Index 3 gives "Strg+3". It reads index_, so set() stores the index before it asks for the text.
QString FolderRow::keyText() const { return QStringLiteral("Strg+%1").arg(index_); }

void FolderRow::set(int index, const FolderCandidate& folder, bool selected) {
    // An empty key text marks the first call, where the check mark has to be drawn even if
    // `selected` equals the member's initial value. This is worked out before the members and the
    // key text are overwritten.
    const bool changedSelection = selected != selected_ || key_->text().isEmpty();
    index_ = index;
    folder_ = folder;
    selected_ = selected;
    key_->setText(keyText());
    breadcrumb_->setParts(folder.breadcrumb);
    likelihood_->set(folder.score, selected);
    setAccessibleName(QString::fromStdString(folder.url.string()));
    if (changedSelection) {
        updateCheck();
        update();
    }
}

void FolderRow::updateCheck() {
    // Drawn transparent when not chosen, so the column keeps its width either way.
    const QColor color = selected_ ? ui::accent(palette()) : QColor(Qt::transparent);
    check_->setPixmap(review::symbolPixmap(QStringLiteral("checkmark"), kCheckSize, color, devicePixelRatioF()));
}

void FolderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    // Painted from back to front: the selection tint, then the pressed fill over it, then the
    // focus outline, so a selected row still shows that it is pressed or focused.
    if (selected_) painter.fillPath(shape, ui::withOpacity(ui::accent(palette()), 0.14));
    if (isDown()) painter.fillPath(shape, ui::quaternary(palette()));
    if (hasFocus()) {
        painter.setPen(QPen(ui::withOpacity(ui::accent(palette()), 0.6), 1));
        painter.drawPath(shape);
    }
}

void FolderRow::changeEvent(QEvent* event) {
    if (event) QAbstractButton::changeEvent(event);
    if (!event || event->type() == QEvent::PaletteChange) {
        // Setting the palette on key_ sends the change event to that label, not to this row, so
        // this does not call itself again.
        QPalette faint = key_->palette();
        faint.setColor(QPalette::WindowText, ui::tertiary(palette()));
        key_->setPalette(faint);
        // The check mark is a pixmap with the accent colour drawn in, so it has to be rendered
        // anew for a new palette.
        if (event) updateCheck();
    }
}

}  // namespace fildor
