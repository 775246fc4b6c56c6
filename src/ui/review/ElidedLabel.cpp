/*
 * Keeps the full text apart from the text QLabel shows, and recomputes the shown one whenever the
 * full text or the width changes.
 */
#include "ui/review/ElidedLabel.h"

#include <QFontMetrics>

namespace fildor {

ElidedLabel::ElidedLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets the layout make the label narrower than its text; the height stays at the hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_ && !QLabel::text().isNull()) return;
    full_ = text;
    relayout();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

// Measures the full text, not the shortened one, so a shortened label still asks for its whole
// width.
QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(full_), fontMetrics().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void ElidedLabel::relayout() {
    const QString shown = fontMetrics().elidedText(full_, mode_, std::max(0, contentsRect().width()));
    if (shown != QLabel::text()) QLabel::setText(shown);
}

}  // namespace fildor
