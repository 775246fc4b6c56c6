#pragma once
// The "Ordner" tab: the root folders below which documents are filed and found.

#include <memory>
#include <string>

#include <QWidget>

#include "app/AppSettings.h"
#include "ui/SettingsHooks.h"

class QPushButton;
class QVBoxLayout;

namespace fildor {

class FolderPicker;
class SettingsObservation;

class FoldersTab : public QWidget {
    Q_OBJECT
public:
    FoldersTab(AppSettings& settings, FolderPicker& picker, SettingsHooks hooks, QWidget* parent = nullptr);
    ~FoldersTab() override;

    QPushButton* addButton() const { return addButton_; }
    // The remove buttons, one per row in list order.
    QList<QPushButton*> removeButtons() const;

    void addFolders();
    void remove(const std::string& path);

private:
    void showRoots();
    void apply();

    AppSettings& settings_;
    FolderPicker& picker_;
    SettingsHooks hooks_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QPushButton* addButton_;
    std::unique_ptr<SettingsObservation> observation_;
};

}  // namespace fildor
