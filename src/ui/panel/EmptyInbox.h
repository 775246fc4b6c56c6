#pragma once
// What the inbox shows while it is empty: a dashed drop area with a hint and "Datei wählen…". The
// border turns to the accent colour while files are dragged over the panel.

#include <QWidget>

class QPushButton;

namespace fildor::ui {

class EmptyInbox : public QWidget {
    Q_OBJECT
public:
    explicit EmptyInbox(QWidget* parent = nullptr);

    void setDropTargeted(bool targeted);
    bool dropTargeted() const { return dropTargeted_; }
    QColor borderColour() const;
    QPushButton* chooseButton() const { return choose_; }

signals:
    void chooseFiles();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* choose_;
    bool dropTargeted_ = false;
};

}  // namespace fildor::ui
