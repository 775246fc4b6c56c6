/*
 * Wraps and draws a text itself within a fixed number of lines. clamp() does the wrapping for
 * measuring as well as for painting, so the height asked for and the lines drawn follow one rule.
 * updateLineCount() refreshes lines_ after a change of text, width or font, and the size hints
 * turn that count into a height.
 */
#include "ui/panel/ClampedText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace fildor::ui {

ClampedText::ClampedText(int maxLines, QWidget* parent) : QWidget(parent), maxLines_(std::max(1, maxLines)) {
    // Ignored makes layouts disregard the hinted width, so a long text cannot push the panel
    // wider. Fixed makes the hinted height binding.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ClampedText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateLineCount();
    // Needed even when the line count stays the same, because the hinted width depends on the
    // text.
    updateGeometry();
    update();
}

void ClampedText::updateLineCount() {
    // Before the first layout the width is unknown: the panel's column width stands in.
    const int width = testAttribute(Qt::WA_Resized) || isVisible() ? this->width() : 300;
    // With a limit of one line the answer is known without a layout. An empty text yields no lines
    // from clamp() but still keeps the height of one.
    const int lines = maxLines_ == 1 ? 1 : std::max<int>(1, static_cast<int>(clamp(text_, font(), width, maxLines_).size()));
    if (lines == lines_) return;
    lines_ = lines;
    updateGeometry();
}

int ClampedText::lineHeight() const { return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing())); }

void ClampedText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateLineCount();
}

// With maxLines 2 and a text that wraps to three lines, the first pass takes the first wrapped
// line, and the second takes everything from the second line's start and elides it. Empty text or
// no width gives an empty list.
QStringList ClampedText::clamp(const QString& text, const QFont& font, qreal width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0) return lines;
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int n = 0; n < maxLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (n == maxLines - 1) {
            // The last line takes the rest of the text and gives way at its end.
            lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
        } else {
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

QStringList ClampedText::shownLines() const { return clamp(text_, font(), width(), maxLines_); }

QSize ClampedText::sizeHint() const {
    const QFontMetricsF metrics(font());
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text_)));
    return {std::min(width, 340), lineHeight() * lines_};
}

QSize ClampedText::minimumSizeHint() const { return {0, lineHeight() * lines_}; }

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    // drawText() places the baseline, so the first line starts one ascent below the top.
    qreal y = metrics.ascent();
    for (const QString& line : shownLines()) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

void ClampedText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateLineCount();
        // The line height changes with the font even when the number of lines does not.
        updateGeometry();
    }
}

}  // namespace fildor::ui
