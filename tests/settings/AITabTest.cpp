// The AI tab against real HTTP servers on 127.0.0.1: the local-server probe, the model list for
// the key, the key test, the debounced key field, and the local model's phase shown live.
#include <thread>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "SettingsFixture.h"
#include "support/GatedSecretStore.h"
#include "ui/settings/AITab.h"
#include "ui/settings/ApiKeyField.h"
#include "ui/settings/Look.h"
#include "ui/settings/ModePicker.h"
#include "ui/settings/ModelStatusRow.h"
#include "ui/settings/StatusRow.h"

namespace fildor::testing {
namespace {

using namespace std::chrono_literals;

// Given to AppSettings as its way back from the reading thread. The queued call runs in the
// application object's thread, and only when its event loop turns, so a test sees the result after
// waitUntil() and not directly after the keyring's answer.
void postToMainThread(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

// Deliberately out of order and with one id that the tab does not offer: the menu is expected to
// show gpt-6-luna and gpt-6-luna-mini, without gpt-5.
const char* kModelList = R"({"data":[{"id":"gpt-6-luna-mini"},{"id":"gpt-5"},{"id":"gpt-6-luna"}]})";
// The analysis is itself JSON inside the message's content string, hence the escaped quotes. The
// key test needs an answer of this form to end in OK.
const char* kAnalysis =
    R"({"choices":[{"message":{"content":"{\"datum\":\"2025-02-01\",\"firma\":\"Muster GmbH\",\"typ\":\"Rechnung\",)"
    R"(\"betreff\":\"\",\"betrag\":\"\",\"kundennr\":\"\",\"schlagworte\":[],\"namensvorschlaege\":[]}"}}]})";

// Adds two scripted servers to the settings fixture, one for each back end the tab talks to. A
// test scripts the answers first, then makes the settings, and opens the window last, because
// showing the tab already sends the probe.
class AITabTest : public SettingsFixture {
protected:
    // Valid only between openWindow() and window.reset(); the same holds for the helpers built on
    // it.
    AITab& tab() { return *window->aiTab(); }
    QLineEdit* keyEdit() { return tab().keyField()->edit(); }

    // Starts from closed ports and redirects only the two base URLs, so a test can change further
    // fields, such as the probe's timeout, before it opens the window.
    AITabSetup servers() {
        AITabSetup setup = closedServers();
        setup.openAI.baseURL = openAI.baseURL();
        setup.server.baseURL = ollama.baseURL();
        return setup;
    }

    // Types at the cursor and does not clear the field first; a test that wants to replace a key
    // calls selectAll() and sends the keys itself.
    void typeKey(const QString& text) {
        keyEdit()->setFocus();
        QTest::keyClicks(keyEdit(), text);
    }

    // Reads the menu's actions in their order, whether or not the button that opens the menu is
    // visible.
    QStringList offered() {
        QStringList ids;
        for (QAction* action : tab().modelsButton()->menu()->actions()) ids << action->text();
        return ids;
    }

    // Both keep a log of requests for the whole test, so the counts and indexes below run on
    // across reopened tabs and changed scripts.
    ScriptedServer openAI;
    ScriptedServer ollama;
};

TEST_F(AITabTest, TheLocalServerIsProbedOffTheMainThreadEachTimeTheTabIsShown) {
    // The delay leaves time to look at the row before the answer is in. If the probe ran on the
    // main thread, the window would open only after it and the row would already say that the
    // server runs.
    ollama.script("GET", "/api/tags", ScriptedResponse(200, R"({"models":[]})").withDelay(300ms));
    makeSettings();
    openWindow(3, servers());
    // Until the first answer the row says not found; the window is already up and drawn.
    EXPECT_EQ(tab().serverRow()->detail(), "nicht gefunden – Regel-Extraktion als Rückfall");
    EXPECT_FALSE(tab().serverRow()->ok());
    ASSERT_TRUE(waitUntil([&] { return tab().serverRow()->ok(); }));
    EXPECT_EQ(tab().serverRow()->detail(), "läuft");
    // Opening the window on the tab counts as one showing and must send one probe, not two.
    EXPECT_EQ(ollama.requests().size(), 1u);

    showTab(0);
    showTab(3);
    // The probe leaves from another thread, so its arrival has to be awaited before the requests
    // are counted.
    ollama.waitForRequests(2);
    EXPECT_EQ(ollama.requests().size(), 2u);
}

TEST_F(AITabTest, AClosedPortOrAnAnswerTooLateLeavesTheServerNotFound) {
    makeSettings();
    openWindow(3);  // both back ends on a closed port
    // Waiting for the answered probe matters here: the row says not found from the beginning, so
    // checking it earlier would prove nothing about the closed port.
    ASSERT_TRUE(waitUntil([&] { return tab().probesAnswered() == 1; }));
    EXPECT_FALSE(tab().serverRow()->ok());

    // The next window brings a new tab, whose count of answered probes starts again at zero.
    window.reset();
    // The answer would be a valid 200, so only the 300 ms limit set below can make this probe
    // fail.
    ollama.script("GET", "/api/tags", ScriptedResponse(200, "{}").withDelay(5s));
    AITabSetup slow = servers();
    slow.server.probeTimeout = 300ms;
    openWindow(3, slow);
    ASSERT_TRUE(waitUntil([&] { return tab().probesAnswered() == 1; }));
    EXPECT_FALSE(tab().serverRow()->ok());
    EXPECT_EQ(tab().serverRow()->detail(), "nicht gefunden – Regel-Extraktion als Rückfall");
}

// Checks the engines offered on this platform and that a choice in either picker reaches the
// settings file.
TEST_F(AITabTest, TheEngineOptionsAndTheSystemModelSayWhatRunsHere) {
    makeSettings();
    openWindow(3);
    QStringList engines;
    for (int i = 0; i < tab().enginePicker()->count(); ++i) engines << tab().enginePicker()->itemText(i);
    EXPECT_EQ(engines, (QStringList{"Automatisch (llama.cpp)", "Systemmodell", "Nur Regeln"}));
    EXPECT_EQ(tab().enginePicker()->currentText(), "Automatisch (llama.cpp)");
    EXPECT_FALSE(tab().systemModelRow()->ok());
    EXPECT_EQ(tab().systemModelRow()->detail(), "nicht verfügbar unter Linux");

    // Two steps down from the first entry land on the third, Nur Regeln, so this relies on the
    // order checked above.
    tab().enginePicker()->setFocus();
    QTest::keyClick(tab().enginePicker(), Qt::Key_Down);
    QTest::keyClick(tab().enginePicker(), Qt::Key_Down);
    EXPECT_EQ(stored()["localEngine"], "rules");

    // The mode is checked twice, in the stored file and in the live settings object, because both
    // must follow the click.
    QTest::mouseClick(tab().modePicker()->segment(AIMode::api), Qt::LeftButton);
    EXPECT_EQ(stored()["mode"], "API");
    EXPECT_EQ(settings->mode(), AIMode::api);
}

TEST_F(AITabTest, TheModelRowShowsEveryPhaseLive) {
    makeSettings();
    openWindow(3);
    ModelStatusRow* row = tab().modelRow();
    EXPECT_EQ(row->modelText(), "Modell: Qwen3 4B Instruct (4-bit) (~2.3 GB)");
    EXPECT_EQ(row->indicatorText(), "lädt beim ersten Gebrauch");

    // Phases come from the model's worker thread.
    std::thread([&] { localModel.setPhase(LocalModelState::Phase::loading(0.5)); }).join();
    // Joining the thread only ensures that the phase was set; the row takes it over on the main
    // thread, so each change is awaited. The bar replaces the text as the current indicator
    // instead of standing beside it.
    ASSERT_TRUE(waitUntil([&] { return row->currentIndicator() == row->progressBar(); }));
    // A fraction of 0.5 has to land on the middle of the bar's range, whatever its maximum is.
    EXPECT_EQ(row->progressBar()->value(), row->progressBar()->maximum() / 2);
    EXPECT_EQ(row->progressBar()->width(), 90);

    // A failure shows its own message as the indicator's text, in the bar's place.
    std::thread([&] { localModel.setPhase(LocalModelState::Phase::failed("Das Modell ließ sich nicht laden.")); }).join();
    ASSERT_TRUE(waitUntil([&] { return row->indicatorText() == "Das Modell ließ sich nicht laden."; }));

    std::thread([&] { localModel.setPhase(LocalModelState::Phase::ready()); }).join();
    ASSERT_TRUE(waitUntil([&] { return row->indicatorText() == "bereit"; }));
}

// The first load may measure the machine and step down to a smaller model; the settings window
// lives for the whole run, so the row names the model that the load chose.
TEST_F(AITabTest, TheModelRowNamesTheModelTheLoadChose) {
    makeSettings();
    openWindow(3);
    ModelStatusRow* row = tab().modelRow();
    // An empty choice means that only the phase moves in this step, and the model's name must then
    // stay as the last choice left it.
    struct Step {
        const char* what;
        std::optional<LocalModelChoice::Pick> chosen;
        LocalModelState::Phase phase;
        const char* shown;
    };
    // The steps build on each other and share one state: the 3B model picked in the second must
    // still be named in the third, and the smallest model from the fourth must outlast the failure
    // in the fifth.
    const Step steps[] = {
        {"the machine's memory row, measuring", std::nullopt, LocalModelState::Phase::loading(0.1),
         "Modell: Qwen3 4B Instruct (4-bit) (~2.3 GB)"},
        {"stepped down after measuring", LocalModelChoice::pick(8), LocalModelState::Phase::loading(0.4),
         "Modell: Qwen2.5 3B Instruct (4-bit) (~1.9 GB)"},
        {"ready", std::nullopt, LocalModelState::Phase::ready(), "Modell: Qwen2.5 3B Instruct (4-bit) (~1.9 GB)"},
        {"the measured model itself", LocalModelChoice::smallest(), LocalModelState::Phase::loading(1.0),
         "Modell: Qwen2.5 1.5B Instruct (4-bit) (~1.0 GB)"},
        {"a later failure", std::nullopt, LocalModelState::Phase::failed("Das Modell ließ sich nicht laden."),
         "Modell: Qwen2.5 1.5B Instruct (4-bit) (~1.0 GB)"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The choice and the phase come from the model's worker thread.
        std::thread([&] {
            // The pick is set before the phase, so that a row refreshed by the new phase already
            // finds the model belonging to it.
            if (step.chosen) localModel.setPick(*step.chosen);
            localModel.setPhase(step.phase);
        }).join();
        EXPECT_TRUE(waitUntil([&] { return row->modelText() == step.shown; })) << row->modelText().toStdString();
    }
}

TEST_F(AITabTest, ASmallerMachineShowsItsModel) {
    // Declared before the row that observes it, and therefore destroyed after it. The row is built
    // directly on this state, because the fixture's own window shows the fixture's model.
    LocalModelState eightGiB(LocalModelChoice::pick(8));
    makeSettings();
    ModelStatusRow row(eightGiB);
    EXPECT_EQ(row.modelText(), "Modell: Qwen2.5 3B Instruct (4-bit) (~1.9 GB)");
}

// Follows one key through the whole tab: typing starts the pause, the end of the pause stores the
// key, and the stored key sends the request for its models.
TEST_F(AITabTest, ABurstOfTypingWritesTheKeyOnceAndAsksForItsModels) {
    openAI.script("GET", "/v1/models", ScriptedResponse(200, kModelList));
    makeSettings();
    openWindow(3, servers());
    EXPECT_FALSE(tab().modelsButton()->isVisible());
    EXPECT_FALSE(tab().testButton()->isEnabled());

    typeKey("sk-test-0123456789");
    // No pause has run out yet, so nothing is written, but the test button already follows the
    // text in the field.
    EXPECT_EQ(secrets.setCalls, 0);
    EXPECT_TRUE(tab().testButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return secrets.setCalls == 1; }));
    EXPECT_EQ(secrets.items["openai"], "sk-test-0123456789");

    ASSERT_TRUE(waitUntil([&] { return tab().modelsButton()->isVisible(); }));
    // The offered ids are sorted and gpt-5 is left out, although the server listed it between the
    // other two.
    EXPECT_EQ(offered(), (QStringList{"gpt-6-luna", "gpt-6-luna-mini"}));
    // One request for the whole burst: the list is asked for when the key is stored, not at each
    // keystroke.
    ASSERT_EQ(openAI.requests().size(), 1u);
    EXPECT_EQ(openAI.requests()[0].header("authorization"), "Bearer sk-test-0123456789");
    // The key belongs in the secret store and must not turn up in the settings file as well.
    EXPECT_FALSE(stored().contains("apiKey"));

    // Choosing an id replaces the model field and stores it.
    tab().modelsButton()->menu()->actions()[1]->trigger();
    EXPECT_EQ(stored()["apiModel"], "gpt-6-luna-mini");
    EXPECT_EQ(tab().modelField()->text(), "gpt-6-luna-mini");
    // Storing the chosen model must not write the key a second time.
    EXPECT_EQ(secrets.setCalls, 1);
}

TEST_F(AITabTest, AKeyTypedHalfwayNeverStaysStored) {
    makeSettings();
    openWindow(3, servers());
    typeKey("sk-half");
    // Here the pause is allowed to run out in the middle of the key, so the half key really is in
    // the store before the rest is typed.
    ASSERT_TRUE(waitUntil([&] { return secrets.setCalls == 1; }));
    EXPECT_EQ(secrets.items["openai"], "sk-half");

    // The rest is typed, and the window closes before the pause has passed.
    QTest::keyClicks(keyEdit(), "-and-the-rest");
    // Proves that the write is still outstanding; otherwise the check after close() could pass
    // because of the timer.
    EXPECT_TRUE(tab().keyField()->pending());
    window->close();
    // Read without waiting, so close() itself has to store the pending key before it returns.
    EXPECT_EQ(secrets.items["openai"], "sk-half-and-the-rest");
    EXPECT_EQ(secrets.setCalls, 2);

    // Leaving the field stores at once, too.
    window->present();
    // The window was closed but not destroyed, so the field still holds the key and the x is added
    // to its end.
    keyEdit()->setFocus();
    QTest::keyClick(keyEdit(), Qt::Key_X);
    leaveField(keyEdit());
    EXPECT_EQ(secrets.items["openai"], "sk-half-and-the-restx");
}

TEST_F(AITabTest, AListAnsweredForAnOlderKeyIsDropped) {
    // The slow answer for the first key is meant to arrive after the quick one for the second.
    openAI.script("GET", "/v1/models", ScriptedResponse(200, R"({"data":[{"id":"luna-alt"}]})").withDelay(600ms));
    makeSettings();
    openWindow(3, servers());
    typeKey("sk-first-key");
    leaveField(keyEdit());  // stored at once
    // The script may change only once the first request has reached the server, or that request
    // too would get the new, quick answer.
    openAI.waitForRequests(1);

    openAI.script("GET", "/v1/models", ScriptedResponse(200, R"({"data":[{"id":"luna-neu"}]})"));
    keyEdit()->setFocus();
    // With everything selected the first character replaces the old key, so the second key is not
    // appended to it.
    keyEdit()->selectAll();
    QTest::keyClicks(keyEdit(), "sk-second-key");
    leaveField(keyEdit());
    ASSERT_TRUE(waitUntil([&] { return offered() == QStringList{"luna-neu"}; }));

    // The first answer arrives last and is not shown.
    ASSERT_TRUE(waitUntil([&] { return tab().modelsAnswered() == 2; }));
    // The tab counts dropped answers too, so a count of two means that the late list has been
    // handled, and the menu still shows the newer one.
    EXPECT_EQ(offered(), QStringList{"luna-neu"});
    EXPECT_EQ(openAI.requests()[1].header("authorization"), "Bearer sk-second-key");

    // Deleting the key empties the list and hides the menu.
    keyEdit()->setFocus();
    keyEdit()->selectAll();
    QTest::keyClick(keyEdit(), Qt::Key_Backspace);
    leaveField(keyEdit());
    EXPECT_FALSE(tab().modelsButton()->isVisible());
    // An emptied field removes the entry from the store altogether and does not leave a blank one
    // there.
    EXPECT_TRUE(secrets.items.empty());
    EXPECT_FALSE(tab().testButton()->isEnabled());
}

TEST_F(AITabTest, AStoredKeyAsksForNoListUntilItIsEdited) {
    openAI.script("GET", "/v1/models", ScriptedResponse(200, kModelList));
    secrets.items["openai"] = "sk-stored";
    makeSettings();
    openWindow(3, servers());
    EXPECT_EQ(keyEdit()->text(), "sk-stored");
    EXPECT_TRUE(tab().testButton()->isEnabled());

    keyEdit()->setFocus();
    // One more character is enough to count as an edit; the request then carries the stored key
    // with the 2 at its end.
    QTest::keyClick(keyEdit(), Qt::Key_2);
    leaveField(keyEdit());
    ASSERT_TRUE(waitUntil([&] { return tab().modelsAnswered() == 1; }));
    ASSERT_EQ(openAI.requests().size(), 1u);
    EXPECT_EQ(openAI.requests()[0].header("authorization"), "Bearer sk-stored2");
}

// The stored key is read off the main thread at the start (a keyring may wait for its unlock
// prompt). Until it arrives the tab says so; then it shows it and, as for a key stored before the
// tab appeared, asks for no model list and writes nothing back.
TEST_F(AITabTest, WhileTheKeyIsBeingReadTheTabSaysSoAndShowsItWhenItArrives) {
    openAI.script("GET", "/v1/models", ScriptedResponse(200, kModelList));
    // This store holds back the read until answer() is called, so the tab can be examined while
    // the key is on its way.
    GatedSecretStore keyring;
    // Built by hand and not with makeSettings(), because the read's result needs postToMainThread
    // to come back through the event loop.
    settings = std::make_unique<AppSettings>(settingsFile(), keyring, (folder / "home").string(), postToMainThread);
    openWindow(3, servers());
    const QLabel* reading = tab().keyField()->readingLabel();
    EXPECT_TRUE(reading->isVisible());
    EXPECT_EQ(reading->text(), QStringLiteral("Der API-Schlüssel wird gelesen …"));
    EXPECT_EQ(keyEdit()->text(), "");
    EXPECT_FALSE(tab().testButton()->isEnabled());
    screenshot(window.get(), QStringLiteral("settings-ai-key-being-read"));

    keyring.answer("sk-stored");
    ASSERT_TRUE(waitUntil([&] { return !reading->isVisible(); }));
    EXPECT_EQ(keyEdit()->text(), "sk-stored");
    EXPECT_TRUE(tab().testButton()->isEnabled());
    // A condition that stays false keeps the event loop turning for 300 ms. A plain sleep would
    // stop the timers and queued calls that might wrongly send a request or write the key back.
    waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(openAI.requests().empty());
    EXPECT_TRUE(keyring.stored.empty());
}

// A keyring that did not answer is said in place of the reading line, with the key field empty and
// nothing written; a later read that is answered shows the key as one read at the start.
TEST_F(AITabTest, AKeyringThatDidNotAnswerIsSaidUntilAReadGetsTheKey) {
    GatedSecretStore keyring;
    // Must come before the settings are made, since they start reading the key at once.
    keyring.silence();
    settings = std::make_unique<AppSettings>(settingsFile(), keyring, (folder / "home").string(), postToMainThread);
    openWindow(3, servers());
    const QLabel* reading = tab().keyField()->readingLabel();
    // Waits for the settings to give up on the read; until then the same label still carries the
    // text about reading.
    ASSERT_TRUE(waitUntil([&] { return settings->apiKeyUnanswered(); }));
    EXPECT_TRUE(reading->isVisible());
    EXPECT_TRUE(reading->text().startsWith(QStringLiteral("Der Schlüsselbund antwortet nicht")))
        << reading->text().toStdString();
    EXPECT_EQ(keyEdit()->text(), "");
    screenshot(window.get(), QStringLiteral("settings-ai-keyring-silent"));

    keyring.answer("sk-stored");
    // The answer alone changes nothing here, because the first read is already over; a second one
    // has to be started to fetch it.
    settings->readApiKeyAgain();
    ASSERT_TRUE(waitUntil([&] { return !reading->isVisible(); }));
    EXPECT_EQ(keyEdit()->text(), "sk-stored");
    EXPECT_TRUE(keyring.stored.empty());
}

// A key typed before the stored one has been read wins, whether the read arrives while the typed key
// waits for its pause or after it was stored.
TEST_F(AITabTest, AKeyTypedWhileTheStoredOneIsReadWins) {
    GatedSecretStore keyring;
    settings = std::make_unique<AppSettings>(settingsFile(), keyring, (folder / "home").string(), postToMainThread);
    openWindow(3, servers());
    typeKey("sk-typed");
    // The typed key is still waiting for its pause when the keyring answers, so the read finishes
    // with an edit outstanding.
    EXPECT_TRUE(tab().keyField()->pending());
    keyring.answer("sk-stored");
    // The write and the end of the read may come in either order, so both are awaited before
    // anything is compared.
    ASSERT_TRUE(waitUntil([&] { return !keyring.stored.empty() && !settings->apiKeyBeingRead(); }));
    waitUntil([] { return false; }, 300ms);
    // Exactly one write, of the typed key: the key that was read must not be written back over it.
    EXPECT_EQ(keyring.stored, std::vector<std::string>{"sk-typed"});
    EXPECT_EQ(settings->apiKey(), "sk-typed");
    EXPECT_EQ(keyEdit()->text(), "sk-typed");
    EXPECT_FALSE(tab().keyField()->readingLabel()->isVisible());
}

// A field typed into and emptied again before the stored key arrived never removes that key, which
// the person had not seen yet: the key arrives and is shown.
TEST_F(AITabTest, AFieldEmptiedWhileTheKeyIsReadKeepsTheStoredKey) {
    GatedSecretStore keyring;
    settings = std::make_unique<AppSettings>(settingsFile(), keyring, (folder / "home").string(), postToMainThread);
    openWindow(3, servers());
    typeKey("s");
    QTest::keyClick(keyEdit(), Qt::Key_Backspace);
    // The field is empty again, yet the edit still counts as pending. Stored as it stands, it
    // would be an empty key, which removes the entry.
    EXPECT_TRUE(tab().keyField()->pending());
    keyring.answer("sk-stored");
    ASSERT_TRUE(waitUntil([&] { return !settings->apiKeyBeingRead() && !tab().keyField()->pending(); }));
    // Leaving the field normally stores at once, so this checks that the abandoned edit has
    // nothing left to write.
    leaveField(keyEdit());
    EXPECT_EQ(settings->apiKey(), "sk-stored");
    EXPECT_EQ(keyEdit()->text(), "sk-stored");
    EXPECT_TRUE(keyring.stored.empty());
}

TEST_F(AITabTest, TestenShowsOKInGreenAndAFailureInRedWithoutKeyOrHeader) {
    openAI.script("POST", "/v1/chat/completions", ScriptedResponse(200, kAnalysis));
    secrets.items["openai"] = "sk-secret-4711";
    makeSettings();
    openWindow(3, servers());

    QTest::mouseClick(tab().testButton(), Qt::LeftButton);
    // The click is handled before mouseClick() returns, so the button is locked and the spinner
    // shown without any waiting. The button being enabled again is then the sign that the test has
    // ended.
    EXPECT_FALSE(tab().testButton()->isEnabled());
    EXPECT_TRUE(tab().testSpinner()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return tab().testButton()->isEnabled(); }));
    EXPECT_EQ(tab().testResultLabel()->text(), "OK");
    EXPECT_EQ(tab().testResultLabel()->palette().color(QPalette::WindowText), look::green());
    EXPECT_EQ(openAI.requests()[0].json()["model"], "gpt-6-luna");

    // The server quotes the key and the header in its error; neither reaches the window.
    openAI.script("POST", "/v1/chat/completions",
                  ScriptedResponse(401, R"({"error":{"message":"Incorrect API key provided: sk-secret-4711. )"
                                        R"(Sent Authorization: Bearer sk-secret-4711"}})")
                      .withDelay(300ms));
    QTest::mouseClick(tab().testButton(), Qt::LeftButton);
    // While the second test runs, the first result stays beside the spinner.
    EXPECT_TRUE(tab().testSpinner()->isVisible());
    EXPECT_EQ(tab().testResultLabel()->text(), "OK");
    ASSERT_TRUE(waitUntil([&] { return tab().testButton()->isEnabled(); }));
    const QString failure = tab().testResultLabel()->text();
    EXPECT_TRUE(failure.startsWith("Incorrect API key provided")) << failure.toStdString();
    // Searches for the last digits only, so that a key cut short or partly masked in the message
    // would be found as well.
    EXPECT_FALSE(failure.contains("4711")) << failure.toStdString();
    EXPECT_FALSE(failure.contains("Bearer", Qt::CaseInsensitive)) << failure.toStdString();
    EXPECT_EQ(tab().testResultLabel()->palette().color(QPalette::WindowText), look::red());
    screenshot(window.get(), QStringLiteral("settings-ki"));
}

TEST_F(AITabTest, TestenKeepsItsOwnWidthBeforeDuringAndAfterATest) {
    openAI.script("POST", "/v1/chat/completions", ScriptedResponse(200, kAnalysis).withDelay(300ms));
    secrets.items["openai"] = "sk-secret-4711";
    makeSettings();
    openWindow(3, servers());
    QPushButton* button = tab().testButton();
    // Taken once, before any test has run, as the width that all three checks compare against.
    const int own = button->sizeHint().width();
    const auto keepsItsWidth = [&](const char* when) {
        QApplication::processEvents();
        EXPECT_EQ(button->width(), own) << when;
    };
    keepsItsWidth("before the first test");
    // The server's delay of 300 ms keeps the test running while the width is measured beside the
    // spinner.
    QTest::mouseClick(button, Qt::LeftButton);
    keepsItsWidth("during the first test");
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    keepsItsWidth("beside its result");
}

TEST_F(AITabTest, TheTestResultTextNeverCarriesKeyOrHeader) {
    struct Case {
        std::optional<std::string> failure;
        std::string key;
        const char* shown;
    };
    // Without a failure the text is OK. Otherwise the key is replaced by ***, and so is an
    // authorization header in any case together with all that follows it here, even if the key in
    // it is another one. A blank message becomes a general sentence, so the label does not stay
    // empty.
    const std::vector<Case> cases{
        {std::nullopt, "sk-x", "OK"},
        {"HTTP 500", "sk-abcdef", "HTTP 500"},
        {"bad key sk-abcdef here", "sk-abcdef", "bad key *** here"},
        {"authorization: Bearer sk-zzz", "other", "***"},
        {"got AUTHORIZATION:xyz", "other", "got ***"},
        {"sk-abcdef", "sk-abcdef", "***"},
        {"  ", "k", "Die Prüfung ist fehlgeschlagen."},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(AITab::testResultText(row.failure, row.key).toStdString(), row.shown);
    }
}

TEST_F(AITabTest, WithoutASecretServiceTheTabSaysTheKeyWasNotStored) {
    // Makes the store refuse writes from the start; the red line still appears only after a key
    // has been entered and could not be kept.
    secrets.available = false;
    makeSettings();
    openWindow(3, servers());
    // Finds the hint by its exact wording, so a changed text makes the lookup return null and the
    // assertion below stops the test before the pointer is used.
    const auto keyringHint = [&] {
        for (QLabel* label : tab().findChildren<QLabel*>())
            if (label->text() == "Der Schlüssel liegt im Schlüsselbund, nicht in der App.") return label;
        // The cast gives both returns the same type, which a lambda without a declared return type
        // needs.
        return static_cast<QLabel*>(nullptr);
    };
    ASSERT_NE(keyringHint(), nullptr);
    EXPECT_FALSE(tab().keyField()->notStoredLabel()->isVisible());
    EXPECT_TRUE(keyringHint()->isVisible());
    typeKey("sk-nowhere");
    leaveField(keyEdit());
    EXPECT_TRUE(tab().keyField()->notStoredLabel()->isVisible());
    EXPECT_FALSE(keyringHint()->isVisible()) << "the keyring hint would contradict the red line";
    EXPECT_EQ(tab().keyField()->notStoredLabel()->text(), "Schlüssel nicht gespeichert: kein Schlüsselbund erreichbar.");
    EXPECT_EQ(tab().keyField()->notStoredLabel()->palette().color(QPalette::WindowText), look::red());
    screenshot(window.get(), QStringLiteral("settings-ki-ohne-schluesselbund"));
}

}  // namespace
}  // namespace fildor::testing
