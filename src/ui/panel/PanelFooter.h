#pragma once
// The panel's footer: the analysis mode ("Lokal", "API"), the status dot, the scanner button,
// "+" to add files and the gear that opens the settings.

#include <QWidget>

#include "ai/AIMode.h"

class QToolButton;

namespace fildor {
class ModePicker;
}

namespace fildor::ui {

class ScannerButton;
class StatusDot;

class PanelFooter : public QWidget {
    Q_OBJECT
public:
    explicit PanelFooter(QWidget* parent = nullptr);

    ModePicker* modePicker() const { return mode_; }
    StatusDot* statusDot() const { return dot_; }
    ScannerButton* scannerButton() const { return scanner_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* settingsButton() const { return settings_; }

signals:
    void modeChosen(fildor::AIMode mode);
    void chooseFiles();
    void settingsRequested();

private:
    ModePicker* mode_;
    StatusDot* dot_;
    ScannerButton* scanner_;
    QToolButton* add_;
    QToolButton* settings_;
};

}  // namespace fildor::ui
