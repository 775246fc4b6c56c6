#pragma once
// The card's name field: no frame, semibold, one line that grows to three as the name wraps
// (longer names scroll inside three lines). Return and Enter submit; Shift+Return breaks the line.
// While it is not being edited it shows a long name from its beginning, where date and sender are.

#include <QPlainTextEdit>

namespace fildor {

class NameField : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 3;

    explicit NameField(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text and puts the cursor at its end; nothing happens when it is the same text.
    void setText(const QString& text);
    // Lines shown now (1 to 3).
    int shownLines() const { return shownLines_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fitHeight();
    // Scrolled to the first line, unless the user is editing.
    void showBeginning();

    int shownLines_ = 1;
};

}  // namespace fildor
