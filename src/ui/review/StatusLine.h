#pragma once
// One line about where a document stands: a symbol for ready and failed documents, otherwise a
// small progress bar, followed by the stage's text and, below it, the item's note.

#include <optional>

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include "app/InboxItem.h"

namespace fildor {

class StatusLine : public QWidget {
    Q_OBJECT

public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Reads the item's status, source and note only.
    void setItem(const InboxItem& item);

    // What is shown: the symbol's name ("" while the bar is shown), the bar's value, the text.
    const QString& symbol() const { return symbol_; }
    std::optional<double> progress() const;
    QString text() const { return text_->text(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showSymbol(const QString& name, const QColor& color);
    void showProgress(double value);

    QLabel* icon_;
    QProgressBar* bar_;
    QLabel* text_;
    QString symbol_;
    QColor symbolColor_;
};

}  // namespace fildor
