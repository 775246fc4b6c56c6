#pragma once
// One line showing a folder's last path components, outermost first: the leading parts faint, the
// last two in semibold, joined by " › ". When the line is too narrow its beginning gives way to an
// ellipsis, so the end of the path stays readable. Used by the panel's folder hits and the review
// card's folder rows.

#include <string>
#include <vector>

#include <QString>
#include <QWidget>

namespace fildor {

class Breadcrumb : public QWidget {
    Q_OBJECT

public:
    // A space, U+203A, a space.
    static const QString kSeparator;

    explicit Breadcrumb(std::vector<std::string> parts = {}, QWidget* parent = nullptr);

    void setParts(std::vector<std::string> parts);
    const std::vector<std::string>& parts() const { return parts_; }

    // The two runs of the whole text: the head (the parts before the last two, each followed by the
    // separator; empty for two parts or fewer) and the tail (the last two parts joined).
    static QString head(const std::vector<std::string>& parts);
    static QString tail(const std::vector<std::string>& parts);

    // The runs as drawn at the current width (an ellipsis replaces what did not fit at the start).
    const QString& shownHead() const { return shownHead_; }
    const QString& shownTail() const { return shownTail_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont headFont() const;
    QFont tailFont() const;
    void elide();

    std::vector<std::string> parts_;
    QString head_;
    QString tail_;
    QString shownHead_;
    QString shownTail_;
};

}  // namespace fildor
