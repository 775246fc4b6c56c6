#pragma once
// A text of at most `maxLines` lines that never widens the panel: it wraps at word boundaries and
// its last line ends in an ellipsis when the text does not fit. The whole text stays available.

#include <QWidget>

namespace fildor::ui {

class ClampedText : public QWidget {
    Q_OBJECT
public:
    explicit ClampedText(int maxLines = 1, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The lines as drawn at the current width.
    QStringList shownLines() const;
    // Lays `text` out in `width`: at most `maxLines` lines, the last one elided when text remains.
    static QStringList clamp(const QString& text, const QFont& font, qreal width, int maxLines);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // As tall as the lines the text takes at the current width; asks for a new layout when that
    // number changes.
    void updateLineCount();
    int lineHeight() const;

    QString text_;
    int maxLines_;
    int lines_ = 1;
};

}  // namespace fildor::ui
