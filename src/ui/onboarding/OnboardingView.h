#pragma once
// The first-run setup shown in the panel until it is done: root folders, the scan folder with its
// watch switch, and the analysis mode, in three steps. Every choice is stored at once; "Fertig"
// marks the setup as done and starts the scan-folder watcher.

#include <chrono>
#include <memory>

#include <QWidget>

#include "app/AppSettings.h"
#include "ui/SettingsHooks.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace fildor {

class ElidedLabel;
class FolderPicker;
class ModePicker;
class SettingsObservation;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;

    // `stepAnimation` is how long a new step takes to fade in (0: at once).
    OnboardingView(AppSettings& settings, FolderPicker& picker, SettingsHooks hooks,
                   std::chrono::milliseconds stepAnimation = std::chrono::milliseconds(200), QWidget* parent = nullptr);
    ~OnboardingView() override;

    int step() const { return step_; }
    QString header() const;
    QPushButton* mainButton() const { return main_; }
    QPushButton* chooseRootsButton() const { return chooseRoots_; }
    QPushButton* chooseScanFolderButton() const { return chooseScan_; }
    QCheckBox* watchToggle() const { return watch_; }
    ModePicker* modePicker() const { return mode_; }
    QString modeCaption() const;
    // The root folders as listed in step 1, in order.
    QStringList listedRoots() const;
    ElidedLabel* scanFolderLabel() const { return scanFolder_; }

    // "Weiter" or "Fertig", as the main button (and Return) does.
    void advance();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* rootsStep();
    QWidget* scanStep();
    QWidget* modeStep();
    void showSettings();
    void showStep();
    void chooseRoots();
    void chooseScanFolder();

    AppSettings& settings_;
    FolderPicker& picker_;
    SettingsHooks hooks_;
    std::chrono::milliseconds stepAnimation_;
    int step_ = 0;
    bool finished_ = false;

    QLabel* header_;
    QStackedWidget* steps_;
    QPushButton* main_;
    QWidget* roots_;
    QVBoxLayout* rootsLayout_;
    QPushButton* chooseRoots_;
    ElidedLabel* scanFolder_;
    QCheckBox* watch_;
    QPushButton* chooseScan_;
    ModePicker* mode_;
    QLabel* modeCaption_;
    std::unique_ptr<SettingsObservation> observation_;
};

}  // namespace fildor
