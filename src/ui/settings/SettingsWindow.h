#pragma once
// The settings window: six tabs in a fixed order, 520 × 420. Every control writes its setting the
// moment it changes; there is nothing to save. One window per run, raised when opened again.

#include <memory>

#include <QWidget>

#include "ai/LocalModelState.h"
#include "app/AppSettings.h"
#include "app/GlobalShortcut.h"
#include "core/Clock.h"
#include "ui/SettingsHooks.h"
#include "ui/settings/AITab.h"

class QLabel;
class QTabWidget;

namespace fildor {

class FolderPicker;
class FoldersTab;
class InboxTab;
class NamingTab;
class PrivacyTab;
class SettingsObservation;
class ShortcutTab;

// What the window works with; every reference must outlive the window.
struct SettingsWindowSetup {
    AppSettings& settings;
    LocalModelState& localModel;
    GlobalShortcut& shortcut;
    FolderPicker& folderPicker;
    SettingsHooks hooks{};
    AITabSetup ai{};
    const Clock* clock = &Clock::system();
};

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 420;

    explicit SettingsWindow(SettingsWindowSetup setup, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Shows the window, or brings it to the front when it is open already.
    void present();

    // Whether the line below the tabs says that the last change did not reach the settings file.
    bool settingsNotStoredShown() const;

    QTabWidget* tabs() const { return tabs_; }
    FoldersTab* foldersTab() const { return folders_; }
    InboxTab* inboxTab() const { return inbox_; }
    NamingTab* namingTab() const { return naming_; }
    AITab* aiTab() const { return ai_; }
    ShortcutTab* shortcutTab() const { return shortcut_; }
    PrivacyTab* privacyTab() const { return privacy_; }

private:
    void addTab(QWidget* tab, const QString& symbol, const QString& title);

    QTabWidget* tabs_;
    FoldersTab* folders_;
    InboxTab* inbox_;
    NamingTab* naming_;
    AITab* ai_;
    ShortcutTab* shortcut_;
    PrivacyTab* privacy_;
    QLabel* notStored_;
    std::unique_ptr<SettingsObservation> observation_;
};

}  // namespace fildor
