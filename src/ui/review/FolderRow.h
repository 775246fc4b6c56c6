#pragma once
// One ranked target folder on the review card: its key ("Strg+1"), its path, its score bar and a
// check mark when it is the chosen one. The whole row is one button.

#include <QAbstractButton>

#include "core/FolderCandidate.h"

class QLabel;

namespace fildor {

class Breadcrumb;
class Likelihood;

class FolderRow : public QAbstractButton {
    Q_OBJECT

public:
    // Wide enough for "Strg+5" in the key label's font.
    static constexpr int kKeyColumn = 40;
    static constexpr int kCheckColumn = 14;

    FolderRow(int index, const FolderCandidate& folder, bool selected, QWidget* parent = nullptr);

    void set(int index, const FolderCandidate& folder, bool selected);
    int index() const { return index_; }
    const FolderCandidate& folder() const { return folder_; }
    bool selected() const { return selected_; }

    // "Strg+" and the row number.
    QString keyText() const;
    Breadcrumb* breadcrumb() const { return breadcrumb_; }
    Likelihood* likelihood() const { return likelihood_; }
    // Whether the check mark is drawn (its place is always kept).
    bool checkVisible() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateCheck();

    int index_ = 0;
    FolderCandidate folder_;
    bool selected_ = false;
    QLabel* key_;
    Breadcrumb* breadcrumb_;
    Likelihood* likelihood_;
    QLabel* check_;
};

}  // namespace fildor
