/*
 * Binds the panel to the application in both directions. On construction the present state is
 * copied into the content, then signals, a settings observer and a model listener keep it current;
 * what the user does travels back as calls on the state, the settings or the scanner. A stacked
 * layout acts as a gate between the onboarding and the content. The message line and the status
 * dot each draw on several sources, so every change to one of these recomputes the whole line or
 * dot.
 */
#include "ui/panel/PanelView.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QStackedLayout>
#include <QTimer>
#include <utility>

#include "app/ScanImport.h"
#include "ui/panel/MessageLine.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/ScannerButton.h"

namespace fildor::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Keeps "no text" apart from an empty text: only a missing value becomes nullopt.
std::optional<QString> optionalText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return qs(*text);
}

std::vector<QUuid> itemIds(const std::vector<InboxItem>& items) {
    std::vector<QUuid> ids;
    ids.reserve(items.size());
    for (const InboxItem& item : items) ids.push_back(item.id);
    return ids;
}

// Local files only: a remote address or a folder is not a document to take in.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data) {
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isDir()) continue;
        files.emplace_back(path.toStdString());
    }
    return files;
}

}  // namespace

// The argument is moved from, so the body reads wiring_. The content must exist before the connect
// steps, which fill it and reach its footer at once.
PanelView::PanelView(PanelWiring wiring, QWidget* parent) : QWidget(parent), wiring_(std::move(wiring)) {
    setAcceptDrops(true);
    gate_ = new QStackedLayout(this);
    gate_->setContentsMargins(0, 0, 0, 0);
    content_ = new PanelContent(wiring_.desktop, wiring_.mail, wiring_.card, this);
    gate_->addWidget(content_);
    connect(content_, &PanelContent::heightChanged, this, &PanelView::heightChanged);
    connectState();
    connectScanner();
    updateGate();
}

// The observer and the listener are plain callbacks that capture this, not Qt connections that end
// with the receiver, so they have to be taken off by hand.
PanelView::~PanelView() {
    wiring_.settings.unobserve(settingsToken_);
    wiring_.localModel.removeListener(modelListener_);
}

void PanelView::connectState() {
    AppState& state = wiring_.state;
    PanelContent* content = content_;
    // The signals connected below report later changes only, so the values that already exist are
    // pushed in first.
    content->setItems(itemIds(state.items()));
    content->setRecent(state.recent());
    content->setUndoable(state.undoable());
    content->setQuery(qs(state.query()));
    content->setFolderHits(state.fuzzyHits());
    content->setDocHits(state.docHits());
    content->setAnswer(optionalText(state.answer()), state.answering());
    content->setMode(wiring_.settings.mode());

    // The inbox's order and membership; each card follows its own item's changes.
    connect(&state, &AppState::itemAdded, this, &PanelView::inboxChanged);
    connect(&state, &AppState::itemRemoved, this, &PanelView::inboxChanged);
    // An id the state no longer knows is skipped. Both filing and done pass the focus on, so an
    // item that reaches done without a seen filing step is covered; when the focus has already
    // moved, the second call finds nothing to pass.
    connect(&state, &AppState::itemChanged, this, [this](const QUuid& id) {
        const InboxItem* item = wiring_.state.item(id);
        if (!item) return;
        const auto kind = item->status.kind();
        if (kind == ItemStatus::Kind::filing || kind == ItemStatus::Kind::done) content_->passFocusOn(id);
        if (kind == ItemStatus::Kind::failed) content_->takeFocusBack(id);
    });
    connect(&state, &AppState::recentChanged, this, [this] { content_->setRecent(wiring_.state.recent()); });
    connect(&state, &AppState::undoableChanged, this, [this] { content_->setUndoable(wiring_.state.undoable()); });
    connect(&state, &AppState::messageChanged, this, &PanelView::updateMessage);
    connect(&state, &AppState::scanFolderProblemChanged, this, &PanelView::updateMessage);
    connect(&state, &AppState::queryChanged, this, [this] { content_->setQuery(qs(wiring_.state.query())); });
    connect(&state, &AppState::fuzzyHitsChanged, this, [this] { content_->setFolderHits(wiring_.state.fuzzyHits()); });
    connect(&state, &AppState::docHitsChanged, this, [this] { content_->setDocHits(wiring_.state.docHits()); });
    // The content takes the answer and the answering flag as a pair, so a change of either sends
    // both.
    auto answer = [this] { content_->setAnswer(optionalText(wiring_.state.answer()), wiring_.state.answering()); };
    connect(&state, &AppState::answerChanged, this, answer);
    connect(&state, &AppState::answeringChanged, this, answer);

    connect(content, &PanelContent::queryEdited, this, [this](const QString& text) {
        wiring_.state.search(text.toStdString());
    });
    connect(content, &PanelContent::askRequested, this, [this] { wiring_.state.ask(); });
    connect(content, &PanelContent::undoRequested, this, [this] { wiring_.state.undo(); });
    connect(content, &PanelContent::chooseFiles, this, &PanelView::chooseFiles);
    connect(content, &PanelContent::modeChosen, this, [this](AIMode mode) { wiring_.settings.setMode(mode); });
    connect(content, &PanelContent::settingsRequested, this, [this] {
        if (wiring_.openSettings) wiring_.openSettings();
    });

    // A mode change falls through to the key cases because the dot's colour and the keyring
    // message both depend on the mode. The local engine affects only the dot.
    settingsToken_ = wiring_.settings.observe([this](Setting setting) {
        switch (setting) {
            case Setting::onboarded: updateGate(); break;
            case Setting::mode: content_->setMode(wiring_.settings.mode()); [[fallthrough]];
            case Setting::apiKey:
            case Setting::apiKeyLoaded:
            case Setting::apiKeyUnanswered:
                updateStatus();
                updateMessage();
                break;
            case Setting::localEngine: updateStatus(); break;
            default: break;
        }
    });
    // The model's phase changes on the analyzer's worker: the dot follows on the main thread.
    modelListener_ = wiring_.localModel.addListener([this](const LocalModelState::Phase&) {
        // The phase handed to the listener is not used: updateStatus asks for the phase when it
        // runs, so several queued calls all show the latest one.
        QMetaObject::invokeMethod(this, &PanelView::updateStatus, Qt::QueuedConnection);
    });
    updateStatus();
    updateMessage();
}

// Limits the work of a burst. If 1000 items arrive in one turn, the first is applied at once, the
// other 999 only set itemsPending_, and the timer applies the full list once more: two updates
// instead of 1000.
void PanelView::inboxChanged() {
    if (itemsShownThisTurn_) {
        itemsPending_ = true;
        return;
    }
    applyItems();
    itemsShownThisTurn_ = true;
    QTimer::singleShot(0, this, [this] {
        // Both flags are cleared before the list is applied, so a change that arrives during that
        // update starts a new round instead of being lost.
        itemsShownThisTurn_ = false;
        if (std::exchange(itemsPending_, false)) applyItems();
    });
}

// Hands over the complete id list each time, so a skipped intermediate state does no harm.
void PanelView::applyItems() { content_->setItems(itemIds(wiring_.state.items())); }

// Without a scanner the button is given no devices and nothing is connected.
void PanelView::connectScanner() {
    ScannerButton* button = content_->footer()->scannerButton();
    ScanImport* scanner = wiring_.scanner;
    if (!scanner) return;
    connect(scanner, &ScanImport::devicesChanged, button, [button, scanner] { button->setDevices(scanner->devices()); });
    connect(scanner, &ScanImport::scanningChanged, button, &ScannerButton::setScanning);
    connect(scanner, &ScanImport::failed, this, [this](const QString& message) { setProgramMessage(message); });
    connect(button, &ScannerButton::scanRequested, this, [this, scanner](const QString& device) {
        // Clears the program message left by an earlier scan, so that an old failure does not
        // stand beside the new attempt.
        setProgramMessage(std::nullopt);
        scanner->scan(device.toStdString());
    });
    connect(button, &ScannerButton::cancelRequested, scanner, &ScanImport::cancel);
    // Devices found before this view was made send no further signal, so they are fetched once
    // here.
    button->setDevices(scanner->devices());
}

void PanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The scanners are looked for in the background each time the panel is shown (the import asks
    // the devices at most every 10 s), so that one switched on meanwhile appears.
    if (wiring_.scanner) wiring_.scanner->discover();
    // A keyring that did not answer the key's read is asked again whenever the panel opens.
    wiring_.settings.readApiKeyAgain();
}

// Runs at construction and whenever the onboarded setting changes. The onboarding is made on first
// need and kept for later calls; if no factory was given, the content shows even though setup is
// not done.
void PanelView::updateGate() {
    const bool onboard = !wiring_.settings.onboarded() && wiring_.onboarding;
    if (onboard) {
        if (!onboarding_) {
            onboarding_ = wiring_.onboarding();
            gate_->addWidget(onboarding_);
        }
        gate_->setCurrentWidget(onboarding_);
    } else {
        gate_->setCurrentWidget(content_);
        if (onboarding_) {
            gate_->removeWidget(onboarding_);
            // This can run while a handler of the onboarding is still on the stack, so deletion
            // waits for the event loop. Clearing the pointer at once makes showsOnboarding() false
            // before the widget is really gone.
            onboarding_->deleteLater();
            onboarding_ = nullptr;
        }
    }
    // The two pages want different heights, so the window has to be fitted again.
    emit heightChanged();
}

QWidget* PanelView::onboarding() const { return showsOnboarding() ? onboarding_.data() : nullptr; }
bool PanelView::showsOnboarding() const { return onboarding_ && gate_->currentWidget() == onboarding_; }

void PanelView::updateStatus() {
    const AppSettings& settings = wiring_.settings;
    // A missing callback counts as no system model.
    const bool systemModel = wiring_.systemModelAvailable && wiring_.systemModelAvailable();
    content_->setStatus(statusColour(settings.mode(), settings.apiKey(), settings.apiKeyBeingRead(),
                                     settings.localEngine(), systemModel, wiring_.localModel.phase().kind()));
}

void PanelView::setProgramMessage(const std::optional<QString>& message) {
    programMessage_ = message;
    updateMessage();
}

// Rebuilds the line from scratch: lasting problems first, then one single message. The state's own
// message hides programMessage_ but does not erase it, so the program's message shows again once
// the state's is cleared.
void PanelView::updateMessage() {
    std::vector<QString> lasting;
    if (const auto& problem = wiring_.state.scanFolderProblem()) lasting.push_back(qs(*problem));
    // Only API mode waits for the key.
    const AppSettings& settings = wiring_.settings;
    if (settings.mode() == AIMode::api && settings.apiKeyUnanswered())
        lasting.push_back(QString::fromUtf8(kKeyringSilent));
    const auto& own = wiring_.state.message();
    content_->setMessage(messageLine(lasting, own ? optionalText(own) : programMessage_));
}

void PanelView::chooseFiles() {
    // The conditional yields a temporary copy in either case; binding it to a const reference
    // keeps it alive through the loop.
    const FileChooser& chooser = wiring_.chooseFiles ? wiring_.chooseFiles : FileChooser(&PanelView::fileDialog);
    // A cancelled dialog gives an empty list, so nothing is taken in.
    for (const auto& file : chooser(window())) wiring_.state.ingest(file);
}

std::vector<std::filesystem::path> PanelView::fileDialog(QWidget* parent) {
    // Each extension is listed in both cases for dialogs whose filter distinguishes them.
    const QStringList chosen = QFileDialog::getOpenFileNames(
        parent, QStringLiteral("Dateien hinzufügen"), QString(),
        QStringLiteral("Dokumente (*.pdf *.PDF *.jpg *.JPG *.jpeg *.JPEG *.png *.PNG *.heic *.HEIC)"));
    std::vector<std::filesystem::path> files;
    for (const QString& file : chosen) files.emplace_back(file.toStdString());
    return files;
}

void PanelView::setDropTargeted(bool targeted) {
    dropTargeted_ = targeted;
    content_->setDropTargeted(targeted);
}

void PanelView::dragEnterEvent(QDragEnterEvent* event) {
    // Only the presence of URLs is checked here; droppedFiles decides on the drop which of them
    // count. An enter event that is not accepted brings no drop.
    if (!event->mimeData()->hasUrls()) return;
    event->acceptProposedAction();
    setDropTargeted(true);
}

void PanelView::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    setDropTargeted(false);
}

void PanelView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight is taken away here as well.
    setDropTargeted(false);
    event->acceptProposedAction();
    // Files of another kind and those already in the inbox are left out by the intake itself.
    for (const auto& file : droppedFiles(event->mimeData())) wiring_.state.ingest(file);
}

// The onboarding's height is not capped here; PanelWindow::fit limits whatever is returned when it
// is asked through that window.
int PanelView::preferredHeight() const {
    if (showsOnboarding()) return onboarding_->sizeHint().height();
    return content_->preferredHeight();
}

}  // namespace fildor::ui
