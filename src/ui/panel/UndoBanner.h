#pragma once
// The line that follows a filing while it can be undone: "<name> abgelegt" and "Rückgängig". Its
// button answers to Ctrl+Z in the panel's window while the banner is shown, and only then; a text
// field there keeps the key only while it has an edit of its own to undo.

#include <QWidget>

class QPushButton;
class QShortcut;

namespace fildor::ui {

class ClampedText;

class UndoBanner : public QWidget {
    Q_OBJECT
public:
    explicit UndoBanner(QWidget* parent = nullptr);

    void setName(const QString& name);
    QString text() const;
    QPushButton* undoButton() const { return button_; }
    QShortcut* shortcut() const { return shortcut_; }

signals:
    void undoRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    ClampedText* text_;
    QPushButton* button_;
    QShortcut* shortcut_;
};

}  // namespace fildor::ui
