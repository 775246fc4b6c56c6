#pragma once
// The search field at the top of the panel: a magnifier, the text field and, while it holds text,
// a button that empties it. Every edit and the clear button report the whole new text; Return asks.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace fildor::ui {

class SearchRow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPlaceholder = "Dokumente, Ordner oder eine Frage";

    explicit SearchRow(QWidget* parent = nullptr);

    // Shows `text` without reporting it (the state's query); the cursor stays when nothing changes.
    void setText(const QString& text);
    QString text() const;
    QLineEdit* field() const { return field_; }
    QToolButton* clearButton() const { return clear_; }

signals:
    void edited(const QString& text);
    void askRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateClear();

    QLineEdit* field_;
    QToolButton* clear_;
};

}  // namespace fildor::ui
