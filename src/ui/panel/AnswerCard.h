#pragma once
// The answer to the search text as a question: "Liest die Treffer …" while it is being produced,
// then the answer itself, selectable and as tall as it needs to be.

#include <QWidget>
#include <optional>

class QLabel;

namespace fildor::ui {

class AnswerCard : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kLoading = "Liest die Treffer …";

    explicit AnswerCard(QWidget* parent = nullptr);

    void setAnswer(const std::optional<QString>& text, bool loading);
    QLabel* content() const { return content_; }
    // The text shown: the loading line, the answer, or empty.
    QString shownText() const;
    bool showsLoading() const { return showsLoading_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* content_;
    bool showsLoading_ = false;
};

}  // namespace fildor::ui
