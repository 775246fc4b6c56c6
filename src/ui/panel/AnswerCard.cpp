/*
 * Shows a symbol and one block of text on a faint rounded plate. setAnswer() chooses between the
 * loading line and the answer and sets text, colour and selectability together, so the three
 * always match. The constructor calls it once without an answer, which starts the card empty.
 */
#include "ui/panel/AnswerCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/common/UiStyle.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

namespace {
constexpr int kSideMargin = 16;
constexpr int kInner = 12;
}  // namespace

AnswerCard::AnswerCard(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // The plate begins 16 from the widget's edge and the content another 12 inside it, so the
    // content sits 28 from the edge.
    row->setContentsMargins(kSideMargin + kInner, kInner, kSideMargin + kInner, kInner);
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("sparkles"), accent(appPalette()), 16, this), 0, Qt::AlignTop);
    content_ = new QLabel(this);
    // Markup in an answer is shown as typed instead of being interpreted.
    content_->setTextFormat(Qt::PlainText);
    content_->setWordWrap(true);
    content_->setFont(ui::font(TextStyle::callout));
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(content_, 1, Qt::AlignTop);
    setAnswer(std::nullopt, false);
}

// No text while loading gives the loading line, and no text without loading an empty label. A
// present but empty string counts as an answer, so it replaces the loading line too.
void AnswerCard::setAnswer(const std::optional<QString>& text, bool loading) {
    // An answer that is there is shown even while another is still on its way.
    showsLoading_ = loading && !text;
    if (showsLoading_) {
        content_->setText(QString::fromUtf8(kLoading));
        setTextColour(content_, secondary(appPalette()));
        content_->setTextInteractionFlags(Qt::NoTextInteraction);
    } else {
        content_->setText(text.value_or(QString()));
        setTextColour(content_, primary(appPalette()));
        content_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
}

QString AnswerCard::shownText() const { return content_->text(); }

void AnswerCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent(appPalette()), 0.08));
    painter.drawRoundedRect(QRectF(rect()).adjusted(kSideMargin, 0, -kSideMargin, 0), 10, 10);
}

}  // namespace fildor::ui
