#pragma once
// A one-line text that never widens its parent: when it does not fit it is shortened (at the end
// unless told otherwise) with an ellipsis. The whole text stays available for tests and tooltips.

#include <QLabel>

namespace fildor {

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    QString full_;
    Qt::TextElideMode mode_;
};

}  // namespace fildor
