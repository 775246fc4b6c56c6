#pragma once
// The document's preview, 84 × 112, fitted and centred on a faint rounded background with a soft
// shadow; a document symbol while there is no preview.

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace fildor {

class Thumb : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 84;
    static constexpr int kHeight = 112;

    explicit Thumb(QWidget* parent = nullptr);

    // A null image shows the placeholder symbol.
    void setImage(const QImage& image);
    bool hasImage() const { return !image_.isNull(); }
    // Where the picture lands inside the frame (the whole frame's coordinates).
    QRectF imageRect() const;
    // The 84 × 112 frame inside the widget (the rest is room for the shadow).
    QRect frame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The whole drawing (shadow, background, picture or symbol) at the widget's size.
    QPixmap compose(qreal ratio) const;

    QImage image_;
    qint64 imageKey_ = 0;
    // Drawn once per picture, colours and pixel ratio: a card comes into view again and again
    // while a person scrolls the inbox, and the rounded, shadowed drawing is not cheap.
    QPixmap composed_;
};

}  // namespace fildor
