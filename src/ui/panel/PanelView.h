#pragma once
// The panel bound to the application: the onboarding until setup is done, then the panel content,
// each input filled from the application state, the settings and the local model, each action
// calling one of their operations. Also the drop target for files, the file chooser and the
// footer's scanner.

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "ai/LocalModelState.h"
#include "app/AppSettings.h"
#include "app/AppState.h"
#include "ui/panel/PanelContent.h"

class QStackedLayout;

namespace fildor {
class ScanImport;
}

namespace fildor::ui {

// Asks the user for documents; an empty list when cancelled.
using FileChooser = std::function<std::vector<std::filesystem::path>(QWidget* parent)>;

struct PanelWiring {
    AppState& state;
    AppSettings& settings;
    LocalModelState& localModel;
    DesktopActions& desktop;
    MailComposer& mail;
    // One review card per inbox item.
    PanelContent::CardFactory card;
    // The first-run setup, made when it is first needed; without one the panel content shows.
    std::function<QWidget*()> onboarding{};
    // The gear: opens the settings window.
    std::function<void()> openSettings{};
    // Without one, the desktop's file dialog.
    FileChooser chooseFiles{};
    // The scanner import; without one the scanner button stays hidden.
    ScanImport* scanner = nullptr;
    // Whether the operating system offers its own language model (never on Linux).
    std::function<bool()> systemModelAvailable{};
};

class PanelView : public QWidget {
    Q_OBJECT
public:
    explicit PanelView(PanelWiring wiring, QWidget* parent = nullptr);
    ~PanelView() override;

    // The desktop's file dialog, PDF and pictures only, several at once.
    static std::vector<std::filesystem::path> fileDialog(QWidget* parent);

    PanelContent* content() const { return content_; }
    // The onboarding while it is shown, else null.
    QWidget* onboarding() const;
    bool showsOnboarding() const;
    bool dropTargeted() const { return dropTargeted_; }
    // A one-time message of the program itself (a taken shortcut, a failed scan); the state's own
    // message goes first. Lasting problems (the scan folder not watched, the keyring not answering)
    // the panel takes from the state and the settings and shows above either.
    void setProgramMessage(const std::optional<QString>& message);
    const std::optional<QString>& programMessage() const { return programMessage_; }

    int preferredHeight() const;

signals:
    void heightChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void connectState();
    // The inbox's order and membership changed: the first change of an event-loop turn shows at
    // once, the rest of a burst (a thousand scans arriving) once at the end of the turn.
    void inboxChanged();
    void applyItems();
    void connectScanner();
    void updateGate();
    void updateStatus();
    void updateMessage();
    void chooseFiles();
    void setDropTargeted(bool targeted);

    PanelWiring wiring_;
    QStackedLayout* gate_;
    PanelContent* content_;
    QPointer<QWidget> onboarding_;
    bool dropTargeted_ = false;
    bool itemsShownThisTurn_ = false;
    bool itemsPending_ = false;
    std::optional<QString> programMessage_;
    std::size_t settingsToken_ = 0;
    int modelListener_ = 0;
};

}  // namespace fildor::ui
