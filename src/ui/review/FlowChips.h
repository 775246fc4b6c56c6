#pragma once
// The name proposals as small capsules, one below the other; a click picks that proposal.

#include <vector>

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace fildor {

// One proposal: its text in one line, shortened in the middle when too long.
class Chip : public QAbstractButton {
    Q_OBJECT

public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class FlowChips : public QWidget {
    Q_OBJECT

public:
    explicit FlowChips(QWidget* parent = nullptr);

    // Rebuilds the chips only when the list changed; an empty list takes no space.
    void setItems(const std::vector<QString>& items);
    const std::vector<QString>& items() const { return items_; }
    std::vector<Chip*> chips() const;

signals:
    void picked(const QString& text);

private:
    QVBoxLayout* layout_;
    std::vector<QString> items_;
};

}  // namespace fildor
