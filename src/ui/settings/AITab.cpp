/*
 * Builds the page, mirrors the settings in its widgets and starts three kinds of background
 * request: a server probe, a model list and a key test. User input goes into the settings; the
 * observation brings changes back through showSettings(), which can in turn ask for a new model
 * list. The jobs work on copied values, and their answers change the tab's members on the main
 * thread. Probes and model lists carry a rising request number, so a late answer is counted but
 * not shown, while a flag limits the test to one at a time.
 */
#include "ui/settings/AITab.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "ai/LocalModelStatus.h"
#include "ui/settings/ApiKeyField.h"
#include "ui/settings/OffMainThread.h"
#include "ui/settings/Look.h"
#include "ui/settings/ModePicker.h"
#include "ui/settings/ModelStatusRow.h"
#include "ui/settings/SettingsObservation.h"
#include "ui/settings/StatusRow.h"

namespace fildor {
namespace {

// The label is what the list shows; the value is what is stored and later looked up with
// findData(), so changing a value makes an already stored choice unknown to the list.
struct EngineOption {
    const char* label;
    const char* value;
};

// Named for what runs on this system.
constexpr EngineOption kEngines[] = {
    {"Automatisch (llama.cpp)", "auto"},
    {"Systemmodell", "foundation"},
    {"Nur Regeln", "rules"},
};

const QString kServerRunning = QStringLiteral("läuft");
const QString kServerMissing = QStringLiteral("nicht gefunden – Regel-Extraktion als Rückfall");

}  // namespace

AITab::AITab(AppSettings& settings, LocalModelState& localModel, AITabSetup setup, QWidget* parent)
    : QWidget(parent), settings_(settings), setup_(std::move(setup)) {
    auto* page = new QVBoxLayout(this);

    auto* top = new QFormLayout();
    mode_ = new ModePicker(this);
    top->addRow(QStringLiteral("Modus"), mode_);
    page->addLayout(top);

    auto* local = new QGroupBox(QStringLiteral("Lokal"), this);
    auto* localLayout = new QFormLayout(local);
    engine_ = new QComboBox(local);
    for (const EngineOption& option : kEngines) {
        engine_->addItem(QString::fromUtf8(option.label), QString::fromUtf8(option.value));
    }
    localLayout->addRow(QStringLiteral("Engine"), engine_);
    modelRow_ = new ModelStatusRow(localModel, local);
    localLayout->addRow(modelRow_);
    systemModel_ = new StatusRow(QStringLiteral("Systemmodell"), local);
    localLayout->addRow(systemModel_);
    server_ = new StatusRow(QStringLiteral("Ollama (qwen3:4b)"), local);
    // Counts as missing until the first probe, started when the tab is shown, has answered.
    server_->setState(false, kServerMissing);
    localLayout->addRow(server_);
    page->addWidget(local);

    auto* api = new QGroupBox(QStringLiteral("API (OpenAI)"), this);
    auto* apiLayout = new QFormLayout(api);
    key_ = new ApiKeyField(settings_, setup_.keyWriteDelay, api);
    apiLayout->addRow(QStringLiteral("OpenAI-Schlüssel"), key_);
    auto* modelRow = new QHBoxLayout();
    model_ = new QLineEdit(api);
    modelRow->addWidget(model_, 1);
    models_ = new QToolButton(api);
    models_->setText(QStringLiteral("Aus Schlüssel"));
    models_->setPopupMode(QToolButton::InstantPopup);
    models_->setMenu(new QMenu(models_));
    models_->hide();
    modelRow->addWidget(models_);
    apiLayout->addRow(QStringLiteral("Modell-ID"), modelRow);
    auto* testRow = new QHBoxLayout();
    test_ = new QPushButton(QStringLiteral("Testen"), api);
    // Its own width, also while nothing beside it takes the rest of the row.
    test_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    testRow->addWidget(test_);
    spinner_ = new QProgressBar(api);
    // An equal minimum and maximum turns the bar into a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(48, 8);
    spinner_->hide();
    testRow->addWidget(spinner_);
    result_ = new QLabel(api);
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    look::setTextStyle(result_, look::TextStyle::caption);
    testRow->addWidget(result_, 1);
    apiLayout->addRow(testRow);
    // Said only while it is true: without a keyring the field says in red that nothing was kept.
    auto* keyringHint = look::label(QStringLiteral("Der Schlüssel liegt im Schlüsselbund, nicht in der App."),
                                    look::TextStyle::caption, true, api);
    // The field already sent its first storedStateChanged from its own constructor, before the
    // connection below exists, so the starting state is read from the settings.
    keyringHint->setVisible(!settings_.apiKeyNotStored());
    connect(key_, &ApiKeyField::storedStateChanged, keyringHint, &QWidget::setVisible);
    apiLayout->addRow(keyringHint);
    page->addWidget(api);
    page->addStretch(1);

    const bool systemModel = LocalModelStatus::foundationAvailable();
    systemModel_->setState(systemModel, systemModel ? QStringLiteral("verfügbar") : QStringLiteral("nicht verfügbar unter Linux"));

    // activated and textEdited come from the user's actions alone, not from setCurrentIndex() or
    // setText(), so showing a stored value does not write it back.
    connect(mode_, &ModePicker::modeChosen, this, [this](AIMode mode) { settings_.setMode(mode); });
    connect(engine_, &QComboBox::activated, this, [this](int index) {
        settings_.setLocalEngine(engine_->itemData(index).toString().toStdString());
    });
    connect(model_, &QLineEdit::textEdited, this, [this](const QString& text) { settings_.setApiModel(text.toStdString()); });
    connect(key_, &ApiKeyField::textChanged, this, &AITab::showTestState);
    connect(test_, &QPushButton::clicked, this, &AITab::runTest);

    // The key is not in this list because the key field shows the stored key in its own
    // constructor. All widgets must exist by now, since showSettings() uses them without a check.
    for (Setting setting : {Setting::mode, Setting::localEngine, Setting::apiModel}) showSettings(setting);
    showTestState();
    observation_ = std::make_unique<SettingsObservation>(settings_, [this](Setting setting) { showSettings(setting); });
}

AITab::~AITab() {
    // A key typed just before the window went away is kept, not the half before it.
    key_->commit();
    // The settings are held by reference and can outlive the tab, so no further change may be
    // reported to it from here on.
    observation_.reset();
    // Every job holds a token of this stop source. The pool is the last member and so is destroyed
    // first, while the fields its answers use still exist.
    stop_.request_stop();
}

void AITab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    // A key stored before the tab appeared asks for no list until it is edited.
    keyAskedFor_ = settings_.apiKey();
    // Asked again each time the tab reappears after being hidden, because the server may have been
    // started or ended meanwhile.
    probeServer();
}

void AITab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    key_->commit();
    shown_ = false;
}

void AITab::showSettings(Setting setting) {
    switch (setting) {
        case Setting::mode:
            mode_->setMode(settings_.mode());
            break;
        case Setting::localEngine: {
            const QSignalBlocker block(engine_);
            const int index = engine_->findData(QString::fromStdString(settings_.localEngine()));
            // A stored engine that the list does not know gives index -1. Nothing is selected
            // then, and the raw value stands in quotation marks as placeholder: a stored "abc"
            // appears as „abc“.
            engine_->setPlaceholderText(index < 0 ? QStringLiteral("„%1“").arg(QString::fromStdString(settings_.localEngine()))
                                                  : QString());
            engine_->setCurrentIndex(index);
            break;
        }
        case Setting::apiModel:
            // setText() moves the cursor to the end. Typing in the middle of the id comes back
            // here as a settings change with the same text, and rewriting it would make the cursor
            // jump.
            if (model_->text() != QString::fromStdString(settings_.apiModel())) {
                const QSignalBlocker block(model_);
                model_->setText(QString::fromStdString(settings_.apiModel()));
            }
            break;
        case Setting::apiKey:
            key_->showStoredKey();
            // A notification that carries the key last asked for starts no second request, and a
            // hidden tab asks for nothing.
            if (shown_ && settings_.apiKey() != keyAskedFor_) askForModels();
            showTestState();
            break;
        case Setting::apiKeyLoaded:
            // The stored key, read late: like one stored before the tab appeared, it asks for no
            // list until it is edited.
            key_->showStoredKey();
            if (shown_) keyAskedFor_ = settings_.apiKey();
            showTestState();
            break;
        case Setting::apiKeyUnanswered:
            key_->showStoredKey();
            break;
        default:
            break;
    }
}

void AITab::probeServer() {
    // Numbers this probe so that its answer can be told from that of a later one.
    const unsigned request = ++probeRequest_;
    // The job gets copies, so it reads no member of the tab from the other thread.
    const OllamaConnection connection = setup_.server;
    const std::stop_token stop = stop_.get_token();
    runInBackground(
        requests_, this, [connection, stop] { return OllamaAnalyzer(connection).isRunning(stop); },
        [this, request](bool running) {
            ++probesAnswered_;
            // An overtaken probe still counts as answered, but must not replace the state found by
            // a newer one.
            if (request != probeRequest_) return;
            server_->setState(running, running ? kServerRunning : kServerMissing);
        });
}

void AITab::askForModels() {
    keyAskedFor_ = settings_.apiKey();
    // Raised before the check for an empty key, so that clearing the key also makes running
    // requests stale: key A asks as request 1, clearing makes the number 2, and A's late list no
    // longer matches and cannot refill the menu.
    const unsigned request = ++modelsRequest_;
    if (keyAskedFor_.empty()) {
        showModels({});
        return;
    }
    const std::string key = keyAskedFor_;
    const OpenAIConnection connection = setup_.openAI;
    const std::stop_token stop = stop_.get_token();
    runInBackground(
        requests_, this, [key, connection, stop] { return OpenAIAnalyzer::models(key, connection, stop); },
        [this, request](const std::vector<std::string>& ids) {
            ++modelsAnswered_;
            // A list for a key typed before the current one is of no use.
            if (request == modelsRequest_) showModels(ids);
        });
}

void AITab::showModels(std::vector<std::string> ids) {
    offered_ = std::move(ids);
    QMenu* menu = models_->menu();
    // actions() returns a list of its own, so removing entries from the menu does not disturb the
    // loop. deleteLater() keeps each action alive until control is back in the event loop, in case
    // the menu is still handling it.
    for (QAction* old : menu->actions()) {
        menu->removeAction(old);
        old->deleteLater();
    }
    for (const std::string& id : offered_) {
        QAction* action = menu->addAction(QString::fromStdString(id));
        // The id is captured by value because the loop variable refers into offered_, which the
        // next list replaces.
        connect(action, &QAction::triggered, this, [this, id] { settings_.setApiModel(id); });
    }
    models_->setVisible(!offered_.empty());
}

void AITab::runTest() {
    // Stores text still waiting for the write delay first; otherwise a click right after typing
    // would test the previous key.
    key_->commit();
    if (testing_ || settings_.apiKey().empty()) return;
    testing_ = true;
    showTestState();
    // The key is copied for the answer too: the failure text must be cleared of the key that was
    // tested, even if another has been stored by then.
    const std::string key = settings_.apiKey();
    const std::string model = settings_.apiModel();
    const OpenAIConnection connection = setup_.openAI;
    const std::stop_token stop = stop_.get_token();
    runInBackground(
        requests_, this, [key, model, connection, stop] { return OpenAIAnalyzer::test(key, model, connection, stop); },
        [this, key](const std::optional<std::string>& failure) {
            testing_ = false;
            testResult_ = testResultText(failure, key);
            showTestState();
        });
}

void AITab::showTestState() {
    // Looks at the field's text and not at the stored key, so the button reacts to the first
    // keystroke instead of after the write delay. runTest() checks the stored key itself.
    test_->setEnabled(!testing_ && !key_->edit()->text().isEmpty());
    spinner_->setVisible(testing_);
    result_->setVisible(testResult_.has_value());
    if (testResult_) {
        result_->setText(*testResult_);
        // The colour hangs on the exact text that testResultText() returns for success; the two
        // must be changed together.
        look::setTextColour(result_, *testResult_ == QStringLiteral("OK") ? look::green() : look::red());
    }
}

// Removes the key first and request headers second. With the key "sk-abcd", "Authorization: Bearer
// sk-abcd refused" becomes "Authorization: Bearer *** refused" and then "*** refused".
QString AITab::testResultText(const std::optional<std::string>& failure, const std::string& key) {
    if (!failure) return QStringLiteral("OK");
    QString text = QString::fromStdString(*failure);
    const QString secret = QString::fromStdString(key).trimmed();
    // A very short key would blank out ordinary words; real keys are long.
    if (secret.size() >= 4) text.replace(secret, QStringLiteral("***"));
    // The bearer form stands first in the alternation. Were the general form tried first, it would
    // match "Authorization: Bearer" and leave the token after it standing.
    static const QRegularExpression header(QStringLiteral(R"((authorization\s*:\s*)?bearer\s+\S+|authorization\s*:\s*\S+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    text.replace(header, QStringLiteral("***"));
    // A failure text that is empty or all spaces gets a general message, so that a failed test
    // does not show a blank line.
    return text.trimmed().isEmpty() ? QStringLiteral("Die Prüfung ist fehlgeschlagen.") : text;
}

}  // namespace fildor
