#include "fildor/Program.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <utility>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/RecentContactLookups.h"
#include "fildor/ShortcutWiring.h"
#include "platform/FSWatcher.h"
#include "platform/InotifyWatches.h"
#include "platform/SaneHelperScanner.h"
#include "platform/WhisperRecognizer.h"
#include "ui/panel/PanelView.h"
#include "ui/onboarding/OnboardingView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/review/ReviewCard.h"
#include "ui/review/Thumb.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/tray/TrayIcon.h"

namespace fildor {

namespace {

// Tells the application state while a window of ours is the active one.
class ActiveWatch final : public QObject {
public:
    ActiveWatch(AppState& state, QObject* parent) : QObject(parent), state_(state) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) state_.setApplicationActive(true);
        if (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide)
            state_.setApplicationActive(false);
        return false;
    }

private:
    AppState& state_;
};

// The pixels of the review card's preview frame on the sharpest screen: previews are drawn at that
// size and never larger, as every inbox item keeps its own.
QSize cardPreviewSize() {
    qreal ratio = 1;
    for (const QScreen* screen : QGuiApplication::screens()) ratio = std::max(ratio, screen->devicePixelRatio());
    return {static_cast<int>(std::ceil(Thumb::kWidth * ratio)), static_cast<int>(std::ceil(Thumb::kHeight * ratio))};
}

// Calls from other threads run on the main thread's event loop.
void postToMainThread(std::function<void()> call) {
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}

}  // namespace

Pipeline::Options Program::pipelineOptions() {
    Pipeline::Options options;
    // The company's addresses from the desktop's address book; runs on the pipeline's threads. The
    // book answers one question at a time, so a burst of scans from one sender shares one answer.
    auto lookups = std::make_shared<RecentContactLookups>(
        [this](std::string_view firma) { return contacts_.emailsForOrganization(firma); }, Clock::system(),
        std::chrono::seconds(10));
    options.contacts = [lookups](std::string_view firma) { return (*lookups)(firma); };
    return options;
}

Program::Program(FolderPicker* folderPicker)
    : trayAvailable_(ui::TrayIcon::isSystemTrayAvailable()),
      // The key is read off the main thread: a keyring waiting for its unlock prompt must not hold
      // up the start. After the answer time the panel says that the keyring has not answered, while
      // the read waits on for the prompt.
      settings_(AppSettings::defaultFile(), secrets_, AppSettings::userHomeFolder(), postToMainThread,
                AppSettings::kKeyAnswerTime),
      store_(StoreLaunch::open()),
      // Folders made, renamed or removed below the roots while Fildor runs reach the index. Large
      // trees (a root of "/") take no more than half the watches left free, so that file managers,
      // editors and sync clients keep theirs.
      index_(FSWatcher::factory(InotifyWatches::halfOfFree)),
      pipeline_(std::make_unique<Pipeline>(index_, *store_.store, analysis_.backends(), pipelineOptions())),
      moveJournal_(Store::dataFolder() / "moves"),
      mover_(FileSystemOps::system(), &moveJournal_),
      importWriter_(ImportWriter::defaultFolder()),
      folderPicker_(folderPicker ? *folderPicker : fileDialog_) {
    moveJournal_.recover();
    state_ = std::make_unique<AppState>(AppStateServices{.settings = settings_,
                                                         .store = *store_.store,
                                                         .index = index_,
                                                         .pipeline = *pipeline_,
                                                         .mover = mover_,
                                                         .notifier = notifier_,
                                                         .mail = mail_,
                                                         .contacts = contacts_,
                                                         .desktop = desktop_,
                                                         .answers = analysis_.answers(),
                                                         .timers = timers_,
                                                         .clock = Clock::system(),
                                                         .watcherFactory = FSWatcher::factory()},
                                        AppStateOptions{.thumbnailSize = cardPreviewSize(),
                                                        .scanFolderMemory = Store::dataFolder() / "scan-folder.json"});
    rootsWorker_.setMaxThreadCount(1);
    importWriter_.setOnImport([this](const std::filesystem::path& file) { state_->ingest(file); });
    scanImport_ = std::make_unique<ScanImport>(std::make_shared<SaneHelperScanner>(), importWriter_);
    auto shortcut = ShortcutWiring::forSession(ShortcutWiring::Session::current(QGuiApplication::platformName()),
                                               trayAvailable_);
    shortcut_ = std::move(shortcut.shortcut);
    shortcutNotice_ = std::move(shortcut.notice);
    speechInput_ = std::make_unique<SpeechInput>(std::make_shared<WhisperRecognizer>(), microphone_, Clock::system(),
                                                 SpeechInputController::mainThreadPost());
    speech_ = std::make_unique<SpeechInputController>(*speechInput_);
    buildWindows();
}

Program::~Program() {
    stop();
    // The windows before the state they show.
    settingsWindow_.reset();
    window_.reset();
    tray_.reset();
    state_.reset();
    pipeline_.reset();
    rootsWorker_.waitForDone();
}

void Program::stop() {
    if (stopped_) return;
    stopped_ = true;
    // The settings window first: taken down, it writes what the person typed last (a key still
    // waiting for its pause), which an end without destructors would lose.
    settingsWindow_.reset();
    // Nothing calls into the state while it winds down: no shortcut, scanner or dictation, and the
    // windows no longer follow it (taking down a panel of many cards would only cost time).
    shortcut_.reset();
    scanImport_.reset();
    speech_.reset();
    speechInput_.reset();
    holdWindows();
    state_->stop();
    // The panel is gone by now: said where whoever ended the program may still read it.
    if (const std::size_t lost = state_->storeWritesLost(); lost > 0)
        std::fprintf(stderr, "%s\n", AppState::storeWritesLostMessage(lost).c_str());
    store_.store->close();
}

SettingsHooks Program::settingsHooks() {
    SettingsHooks hooks;
    hooks.rootsChanged = [this](const std::vector<std::string>& roots) {
        rootsWorker_.start([this, roots] { index_.setRoots(roots); });
    };
    hooks.restartWatcher = [this] { state_->restartWatcher(); };
    hooks.onboardingFinished = [this] {
        if (window_ && window_->isVisible()) window_->fit();
    };
    hooks.shortcutChanged = [this](const std::string& portableText) {
        settings_.storeText(ShortcutWiring::kSettingsKey, portableText);
        // A combination was registered: the start's word about the stored one is past.
        if (const auto problem = std::exchange(shortcutProblem_, std::nullopt);
            problem && view_->programMessage() == problem)
            view_->setProgramMessage(std::nullopt);
    };
    return hooks;
}

void Program::buildWindows() {
    ui::PanelWiring wiring{
        .state = *state_,
        .settings = settings_,
        .localModel = analysis_.modelState(),
        .desktop = desktop_,
        .mail = mail_,
        .card = [this](const QUuid& id) -> QWidget* { return new ReviewCard(*state_, *speech_, id); },
        .onboarding =
            [this]() -> QWidget* { return new OnboardingView(settings_, folderPicker_, settingsHooks()); },
        .openSettings = [this] { openSettings(); },
        .chooseFiles = {},
        .scanner = scanImport_.get(),
        .systemModelAvailable = [] { return false; },
    };
    view_ = new ui::PanelView(std::move(wiring));
    window_ = std::make_unique<ui::PanelWindow>(
        view_, ui::PanelWindow::styleFor(trayAvailable_, QGuiApplication::platformName()),
        [this] { return view_->preferredHeight(); });
    window_->setActiveHandler([this](bool active) { state_->setApplicationActive(active); });
    // Several changes in one turn of the event loop fit the window once.
    auto* fitLater = new QTimer(window_.get());
    fitLater->setSingleShot(true);
    fitLater->setInterval(0);
    connect(fitLater, &QTimer::timeout, window_.get(), [this] {
        if (window_->isVisible()) window_->fit();
    });
    connect(view_, &ui::PanelView::heightChanged, fitLater, qOverload<>(&QTimer::start));

    tray_ = std::make_unique<ui::TrayIcon>();
    auto updateTray = [this] {
        tray_->setState(state_->progress(), static_cast<int>(state_->openCount()));
    };
    connect(state_.get(), &AppState::itemsChanged, tray_.get(), updateTray);
    updateTray();
    connect(tray_.get(), &ui::TrayIcon::toggleRequested, this, &Program::togglePanel);
    connect(tray_.get(), &ui::TrayIcon::settingsRequested, this, &Program::openSettings);
    connect(tray_.get(), &ui::TrayIcon::quitRequested, this, &Program::quitRequested);
    // The panel that "Vorschlag bereit" points to; without a tray it may be shown already.
    connect(state_.get(), &AppState::panelRequested, this, &Program::showPanel);
}

void Program::start() {
    if (trayAvailable_) {
        tray_->show();
    } else {
        window_->showAt(std::nullopt);
    }
    shortcut_->setPressHandler([this] { shownAtShortcutPress_ = window_->isVisible(); });
    shortcut_->setHandler([this] { shortcutReleased(); });
    if (const auto problem = ShortcutWiring::registerStored(*shortcut_, settings_)) {
        shortcutProblem_ = problem;
        view_->setProgramMessage(problem);
    } else if (shortcutNotice_) {
        view_->setProgramMessage(shortcutNotice_);
    }
    if (store_.fallback) {
        view_->setProgramMessage(QStringLiteral("Die Datenbank konnte nicht geöffnet werden; Fildor arbeitet "
                                                "bis zum Beenden mit einer vorläufigen Datenbank."));
    }
    // After the first paint: the launch work runs once the event loop turns.
    QTimer::singleShot(0, state_.get(), [this] { state_->start(); });
}

void Program::holdWindows() { state_->blockSignals(true); }

void Program::endApplication() { QCoreApplication::exit(0); }

void Program::togglePanel() { window_->toggle(tray_->isVisible() ? tray_->anchor() : std::nullopt); }

// Held down, the key grab takes the keyboard focus from the panel, which hides as it does when
// another window becomes active; the release must not open it again.
void Program::shortcutReleased() {
    const std::optional<bool> shown = std::exchange(shownAtShortcutPress_, std::nullopt);
    if (!shown) {
        togglePanel();
    } else if (*shown) {
        window_->hide();
    } else {
        showPanel();
    }
}

void Program::showPanel() {
    if (window_->isVisible()) {
        window_->raise();
        window_->activateWindow();
        return;
    }
    window_->showAt(tray_->isVisible() ? tray_->anchor() : std::nullopt);
}

void Program::openSettings() {
    if (!settingsWindow_) {
        auto window = std::make_unique<SettingsWindow>(SettingsWindowSetup{.settings = settings_,
                                                                           .localModel = analysis_.modelState(),
                                                                           .shortcut = *shortcut_,
                                                                           .folderPicker = folderPicker_,
                                                                           .hooks = settingsHooks()});
        window->installEventFilter(new ActiveWatch(*state_, window.get()));
        settingsWindow_ = std::move(window);
    }
    static_cast<SettingsWindow*>(settingsWindow_.get())->present();
}

}  // namespace fildor
