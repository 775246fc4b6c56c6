#pragma once
// One line of text that shortens itself with "…" when it does not fit; a path loses its
// beginning so that its last folder names stay visible. The whole text is the tooltip.

#include <QWidget>

namespace fildor {

class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideLeft, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // What is drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Qt::TextElideMode mode_;
    QString text_;
};

}  // namespace fildor
