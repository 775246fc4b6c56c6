#include "ui/review/NameField.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

#include "ui/common/UiStyle.h"

namespace fildor {

NameField::NameField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setFont(ui::systemFont(13, QFont::DemiBold));
    setPlaceholderText(QStringLiteral("Name"));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
    // Transparent over the card's plate. A palette rather than a style sheet: a style sheet gives
    // every field a style of its own, which makes building a card several times slower.
    viewport()->setAutoFillBackground(false);
    QPalette clear = palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    connect(this, &QPlainTextEdit::textChanged, this, &NameField::fitHeight);
    fitHeight();
}

void NameField::setText(const QString& text) {
    if (text == toPlainText()) return;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    // Putting the cursor at the end scrolled the beginning away.
    showBeginning();
}

void NameField::showBeginning() {
    if (!hasFocus()) verticalScrollBar()->setValue(0);
}

void NameField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    showBeginning();
}

void NameField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void NameField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
    showBeginning();
}

void NameField::fitHeight() {
    // Wrapped lines of every block, as laid out at the current width.
    int lines = 0;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    lines = std::clamp(lines, 1, kMaxLines);
    const int height = lines * fontMetrics().lineSpacing() + 2 * static_cast<int>(document()->documentMargin()) +
                       contentsMargins().top() + contentsMargins().bottom() + 2;
    shownLines_ = lines;
    if (this->height() != height) setFixedHeight(height);
}

QSize NameField::sizeHint() const { return {200, height()}; }
QSize NameField::minimumSizeHint() const { return {40, height()}; }

}  // namespace fildor
