/*
 * Splits a path into a faint head and a semibold tail and shortens them from the front to fit the
 * widget. setParts stores the two full runs, and elide derives the shown runs from them.
 * paintEvent draws only the shown runs, so a change of text, width or font has to run elide before
 * the next repaint.
 */
#include "ui/common/Breadcrumb.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>

#include "ui/common/UiStyle.h"

namespace fildor {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

QString join(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    QString text;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) text += Breadcrumb::kSeparator;
        text += QString::fromStdString(parts[i]);
    }
    return text;
}

// Positions where a user-perceived character starts, so an ellipsis never splits one.
std::vector<qsizetype> graphemeStarts(const QString& text) {
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The boundary at the end of the text starts no character, so it ends the loop without being
    // stored.
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary()) starts.push_back(at);
    return starts;
}

// The longest end of `text` that fits into `width` behind an ellipsis; empty when none does.
QString elidedStart(const QString& text, const QFontMetricsF& metrics, qreal width) {
    const auto starts = graphemeStarts(text);
    // The fewer characters dropped, the wider: find the first start whose rest fits.
    std::size_t low = 1;
    // One past the last index stands for "nothing fits". With five characters, low 1 and high 5
    // try index 3; if that fits and index 2 does not, the search ends at 3 and the last two
    // characters stay. Index 0 is never tried, so at least one character is dropped.
    std::size_t high = starts.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (metrics.horizontalAdvance(kEllipsis + text.mid(starts[mid])) <= width) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    if (low >= starts.size()) return {};
    return kEllipsis + text.mid(starts[low]);
}

}  // namespace

const QString Breadcrumb::kSeparator = QStringLiteral(" \u203A ");

Breadcrumb::Breadcrumb(std::vector<std::string> parts, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setParts(std::move(parts));
}

QString Breadcrumb::head(const std::vector<std::string>& parts) {
    if (parts.size() <= 2) return {};
    // The closing separator lets head and tail join into the whole text: A, B, C, D gives "A › B ›
    // " and "C › D".
    return join(parts, 0, parts.size() - 2) + kSeparator;
}

QString Breadcrumb::tail(const std::vector<std::string>& parts) {
    return join(parts, parts.size() <= 2 ? 0 : parts.size() - 2, parts.size());
}

void Breadcrumb::setParts(std::vector<std::string> parts) {
    // A null head_ means that no parts were set yet, so the constructor's call goes through even
    // with an empty list, which equals the initial parts_.
    if (parts == parts_ && !head_.isNull()) return;
    parts_ = std::move(parts);
    head_ = head(parts_);
    tail_ = tail(parts_);
    // head() returns a null string for two parts or fewer; kept as null, it would defeat the early
    // return above for such paths.
    if (head_.isNull()) head_ = QStringLiteral("");
    setAccessibleName(head_ + tail_);
    // Clears a tooltip set for the earlier parts, so a caller that wants one sets it after this
    // call.
    setToolTip(QString());
    elide();
    updateGeometry();
    update();
}

QFont Breadcrumb::headFont() const { return ui::font(ui::TextStyle::callout); }
QFont Breadcrumb::tailFont() const { return ui::font(ui::TextStyle::callout, QFont::DemiBold); }

void Breadcrumb::elide() {
    const QFontMetricsF headMetrics(headFont());
    const QFontMetricsF tailMetrics(tailFont());
    const qreal width = contentsRect().width();
    const qreal tailWidth = tailMetrics.horizontalAdvance(tail_);
    if (headMetrics.horizontalAdvance(head_) + tailWidth <= width) {
        shownHead_ = head_;
        shownTail_ = tail_;
        return;
    }
    // First the head gives way, then the tail itself.
    if (!head_.isEmpty() && width > tailWidth) {
        shownHead_ = elidedStart(head_, headMetrics, width - tailWidth);
        if (!shownHead_.isEmpty()) {
            shownTail_ = tail_;
            return;
        }
    }
    // Also reached when the tail leaves too little room for an ellipsis and one head character.
    shownHead_.clear();
    shownTail_ = elidedStart(tail_, tailMetrics, width);
}

QSize Breadcrumb::sizeHint() const {
    const QFontMetricsF headMetrics(headFont());
    const QFontMetricsF tailMetrics(tailFont());
    const qreal width = headMetrics.horizontalAdvance(head_) + tailMetrics.horizontalAdvance(tail_);
    const qreal height = std::max(headMetrics.height(), tailMetrics.height());
    // Rounded up with a pixel to spare, so a widget of this width passes elide's test for the full
    // text: 100.3 becomes 102.
    return {static_cast<int>(std::ceil(width)) + 1, static_cast<int>(std::ceil(height))};
}

QSize Breadcrumb::minimumSizeHint() const { return {0, sizeHint().height()}; }

void Breadcrumb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF area = contentsRect();
    qreal x = area.left();
    if (!shownHead_.isEmpty()) {
        painter.setFont(headFont());
        painter.setPen(ui::secondary(palette()));
        painter.drawText(QRectF(x, area.top(), area.width(), area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shownHead_);
        // Advances by the head font's own metrics, as elide measured it, so the tail starts where
        // the head ends.
        x += QFontMetricsF(headFont()).horizontalAdvance(shownHead_);
    }
    painter.setFont(tailFont());
    painter.setPen(ui::primary(palette()));
    painter.drawText(QRectF(x, area.top(), area.right() - x + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     shownTail_);
}

void Breadcrumb::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void Breadcrumb::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The measured widths are stale after either change, while head_ and tail_ stay valid. Colours
    // are read at each paint and need nothing here.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        elide();
        updateGeometry();
    }
}

}  // namespace fildor
