#pragma once
// The downloaded local model's row: which model this machine uses, and its phase (not loaded yet,
// loading with progress, failed, ready), both updated live.

#include <QWidget>

#include "ai/LocalModelState.h"

class QLabel;
class QProgressBar;
class QStackedWidget;

namespace fildor {

class ElidedLabel;

class ModelStatusRow : public QWidget {
    Q_OBJECT
public:
    // `state` must outlive the row.
    explicit ModelStatusRow(LocalModelState& state, QWidget* parent = nullptr);
    ~ModelStatusRow() override;

    QString modelText() const;
    // What the indicator shows: "lädt beim ersten Gebrauch", "bereit", the failure text, or
    // "" while the progress bar is shown.
    QString indicatorText() const;
    QProgressBar* progressBar() const { return progress_; }
    QWidget* currentIndicator() const;

private:
    void showPhase();

    LocalModelState& state_;
    int listener_;
    QLabel* model_;
    QStackedWidget* indicator_;
    QLabel* idle_;
    QProgressBar* progress_;
    ElidedLabel* failed_;
    QLabel* ready_;
};

}  // namespace fildor
