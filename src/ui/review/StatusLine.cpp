/*
 * Shows an item's stage as either a symbol or a progress bar, with text beside it. setItem picks
 * the form from the status kind and calls showSymbol or showProgress, each of which hides the
 * other's widget, so the two never show together. symbol_ and symbolColor_ remember the picture
 * drawn last and are cleared when the bar takes over.
 */
#include "ui/review/StatusLine.h"

#include <QEvent>
#include <QHBoxLayout>

#include "ui/common/UiStyle.h"
#include "ui/review/Symbols.h"

namespace fildor {
namespace {

constexpr int kBarSteps = 1000;
constexpr int kSymbolSize = 13;
const QColor kOrange(255, 149, 0);
const QColor kGreen(40, 167, 69);

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFixedSize(kSymbolSize, kSymbolSize);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, kBarSteps);
    bar_->setTextVisible(false);
    bar_->setFixedSize(60, 6);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(ui::font(ui::TextStyle::caption));
    // Long text wraps in the width available instead of demanding more.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette faint = text_->palette();
    faint.setColor(QPalette::WindowText, ui::secondary(palette()));
    text_->setPalette(faint);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(bar_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 1);
    // Starts with an empty bar, which also hides the icon.
    showProgress(0);
}

std::optional<double> StatusLine::progress() const {
    // isHidden looks at the bar's own flag, so the answer holds even while the whole card is off
    // screen.
    if (bar_->isHidden()) return std::nullopt;
    return static_cast<double>(bar_->value()) / kBarSteps;
}

void StatusLine::setItem(const InboxItem& item) {
    const ItemStatus& status = item.status;
    QString text;
    switch (status.kind()) {
        case ItemStatus::Kind::failed:
            showSymbol(QStringLiteral("exclamationmark.triangle"), kOrange);
            text = QString::fromStdString(status.payload());
            break;
        case ItemStatus::Kind::ready:
            showSymbol(QStringLiteral("checkmark.seal"), kGreen);
            // The length is passed along, so the conversion does not depend on a terminating zero.
            text = item.source ? QStringLiteral("Vorschlag: ") +
                                     QString::fromUtf8(analyzersources::rawValue(*item.source).data(),
                                                       static_cast<qsizetype>(analyzersources::rawValue(*item.source).size()))
                               : QStringLiteral("Bereit");
            break;
        case ItemStatus::Kind::done:
            showProgress(1.0);
            text = QString::fromStdString(status.label());
            break;
        default:
            showProgress(status.progress());
            text = QString::fromStdString(status.label());
            break;
    }
    // Why the card is there, below its stage, until it is filed or a failure takes the line.
    const auto kind = status.kind();
    if (!item.note.empty() && kind != ItemStatus::Kind::failed && kind != ItemStatus::Kind::done)
        text += QLatin1Char('\n') + QString::fromStdString(item.note);
    // Skips the label's update when the text is the same.
    if (text_->text() != text) text_->setText(text);
}

void StatusLine::showSymbol(const QString& name, const QColor& color) {
    bar_->hide();
    icon_->show();
    // The pixmap from the last call is still in the label.
    if (name == symbol_ && color == symbolColor_) return;
    symbol_ = name;
    symbolColor_ = color;
    icon_->setPixmap(review::symbolPixmap(name, kSymbolSize, color, devicePixelRatioF()));
}

// Clearing the remembered symbol makes the next showSymbol draw again and leaves symbol() empty
// meanwhile.
void StatusLine::showProgress(double value) {
    icon_->hide();
    bar_->show();
    symbol_.clear();
    symbolColor_ = QColor();
    // 0.4567 becomes step 457; values outside 0 to 1 end at 0 or 1000.
    bar_->setValue(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * kBarSteps)));
}

// The label's text colour was set explicitly and does not follow the parent's palette, so it is
// derived again.
void StatusLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        QPalette faint = text_->palette();
        faint.setColor(QPalette::WindowText, ui::secondary(palette()));
        text_->setPalette(faint);
    }
}

}  // namespace fildor
