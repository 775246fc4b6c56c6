#pragma once
// The "Eingang" tab: the scan folder, whether it is watched, and the searchable-PDF preference.
// While the tab is shown, a real change of the folder or of the watch switch restarts the
// scan-folder watcher once.

#include <memory>
#include <string>

#include <QWidget>

#include "app/AppSettings.h"
#include "ui/SettingsHooks.h"

class QCheckBox;
class QPushButton;

namespace fildor {

class ElidedLabel;
class FolderPicker;
class SettingsObservation;

class InboxTab : public QWidget {
    Q_OBJECT
public:
    InboxTab(AppSettings& settings, FolderPicker& picker, SettingsHooks hooks, QWidget* parent = nullptr);
    ~InboxTab() override;

    QCheckBox* watchToggle() const { return watch_; }
    QCheckBox* searchablePDFToggle() const { return searchablePDF_; }
    QPushButton* changeButton() const { return change_; }
    ElidedLabel* folderLabel() const { return folder_; }

    void chooseScanFolder();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showValues();
    void followChange(Setting setting);

    AppSettings& settings_;
    FolderPicker& picker_;
    SettingsHooks hooks_;
    QCheckBox* watch_;
    ElidedLabel* folder_;
    QPushButton* change_;
    QCheckBox* searchablePDF_;
    std::unique_ptr<SettingsObservation> display_;
    // Present only while the tab is shown: the values seen last, against which changes count.
    std::unique_ptr<SettingsObservation> follower_;
    std::string seenFolder_;
    bool seenWatch_ = false;
};

}  // namespace fildor
