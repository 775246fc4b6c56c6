#pragma once
// The whole program as one object: it picks the Linux implementations, builds the settings, the
// database, the folder index, the pipeline with its back ends and the application state, and puts
// the tray icon, the panel, the global shortcut and the scanner on top. Destroyed in reverse order:
// the windows go first, then the state ends its work (a move under way finishes, what was learned
// is written) and the database closes.

#include <QObject>
#include <QThreadPool>
#include <QString>
#include <memory>
#include <optional>

#include "app/AppSettings.h"
#include "app/AppState.h"
#include "app/GlobalShortcut.h"
#include "app/ImportWriter.h"
#include "app/QtTimers.h"
#include "app/ScanImport.h"
#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "app/StoreLaunch.h"
#include "core/FolderIndex.h"
#include "fildor/AnalysisWiring.h"
#include "ui/SettingsHooks.h"
#include "platform/DBusNotifier.h"
#include "platform/EdsAddressBook.h"
#include "platform/LibsecretStore.h"
#include "platform/MoveJournal.h"
#include "platform/QtAudioSource.h"
#include "platform/SafeFileMover.h"
#include "platform/XdgDesktopActions.h"
#include "platform/XdgMailComposer.h"
#include "ui/settings/FolderPicker.h"

namespace fildor {

namespace ui {
class PanelView;
class PanelWindow;
class TrayIcon;
}  // namespace ui

class Program : public QObject {
    Q_OBJECT
public:
    // `folderPicker` answers the folder choosers of the setup and the settings in place of the file
    // dialog (tests); null: the file dialog.
    explicit Program(FolderPicker* folderPicker = nullptr);
    ~Program() override;

    // Shows the tray icon (or, without a tray, the panel), registers the shortcut and starts the
    // application state: notifications, the folder roots, the scan-folder watch.
    void start();
    // Once the event loop has ended: closes the windows, ends the state's work (the moves under way
    // finish, what was learned is written) and closes the database. The analyses being cancelled
    // are not waited for, nor, beyond a second, a thread caught on a share that stopped answering
    // (threadsLeftBehind()): the process may end right after. The destructor does this too (when
    // it has not been done) and then waits for every thread but those left behind.
    void stop();

    // How many threads stop() left behind in calls that did not return (see AppState::stop()).
    std::size_t threadsLeftBehind() const { return state_->threadsLeftBehind(); }

    // The program is about to end: from now on the windows no longer follow the state.
    void holdWindows();

    // The panel: shown when hidden, hidden when shown (tray click).
    void togglePanel();
    // A second start or a click on "Vorschlag bereit" asked for the panel: shown and raised, never
    // hidden.
    void showPanel();
    void openSettings();

    // Ends the application's event loop at once ("Beenden", SIGTERM, the end of the session).
    // QApplication::quit() would first ask every window to close, and the panel refuses (closing
    // only hides it), so the request would be dropped while the panel is shown.
    static void endApplication();

    AppState& state() { return *state_; }
    AppSettings& settings() { return settings_; }
    FolderIndex& folderIndex() { return index_; }
    ui::PanelWindow& panel() { return *window_; }
    ui::TrayIcon* tray() { return tray_.get(); }

signals:
    // "Beenden" in the tray's menu.
    void quitRequested();

private:
    void buildWindows();
    // The shortcut's release: the panel toggles from what was shown when the keys went down.
    void shortcutReleased();
    // The pipeline reads contacts_ only when it runs, after everything here is built.
    Pipeline::Options pipelineOptions();
    SettingsHooks settingsHooks();

    // Asked once: the panel's style, the shortcut's notice and what the start shows follow it.
    const bool trayAvailable_;
    LibsecretStore secrets_;
    AppSettings settings_;
    StoreLaunch::Opened store_;
    FolderIndex index_;
    // Hands edited root folders to the folder index, one edit after the other, off the main thread.
    QThreadPool rootsWorker_;
    AnalysisWiring analysis_;
    std::unique_ptr<Pipeline> pipeline_;
    // Notes of moves across file systems under way; a move a killed run left half done is
    // finished before anything watches the scan folder.
    MoveJournal moveJournal_;
    SafeFileMover mover_;
    DBusNotifier notifier_;
    XdgMailComposer mail_;
    EdsAddressBook contacts_;
    XdgDesktopActions desktop_;
    QtTimers timers_;
    std::unique_ptr<AppState> state_;
    ImportWriter importWriter_;
    std::unique_ptr<ScanImport> scanImport_;
    std::unique_ptr<GlobalShortcut> shortcut_;
    // What the start says about the shortcut where the desktop offers none.
    std::optional<QString> shortcutNotice_;
    // What the start said about a stored combination that did not work, while it is shown.
    std::optional<QString> shortcutProblem_;
    // Whether the panel was shown when the shortcut went down; absent before the first press and
    // where the facility reports only the release.
    std::optional<bool> shownAtShortcutPress_;
    // Dictation on the review cards: the microphone through Qt, recognition in fildor-whisper.
    QtAudioSource microphone_;
    std::unique_ptr<SpeechInput> speechInput_;
    std::unique_ptr<SpeechInputController> speech_;
    FileDialogFolderPicker fileDialog_;
    FolderPicker& folderPicker_;

    std::unique_ptr<ui::TrayIcon> tray_;
    ui::PanelView* view_ = nullptr;
    std::unique_ptr<ui::PanelWindow> window_;
    std::unique_ptr<QWidget> settingsWindow_;
    bool stopped_ = false;
};

}  // namespace fildor
