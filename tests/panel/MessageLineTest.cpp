// The panel's message line over a real application state: a problem that lasts stays on the line
// whatever one-time message comes; a keyring that does not answer the key's read is said there (and
// told apart from one without a key) until opening the panel reads the key.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMetaObject>
#include <QTest>
#include <atomic>
#include <cerrno>

#include <sys/inotify.h>

#include "ai/LocalModelState.h"
#include "platform/FSWatcher.h"
#include "state/StateFixture.h"
#include "support/GatedSecretStore.h"
#include "support/PdfFixture.h"
#include "ui/panel/MessageLine.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/PanelView.h"
#include "ui/panel/PanelWindow.h"
#include "ui/panel/StatusDot.h"

namespace fildor::ui {
namespace {

using namespace std::chrono_literals;

class MessageLineTest : public testing::StateFixture {
protected:
    LocalModelState model;
    // An index for the state to use instead of the fixture's; it goes after the state (TearDown).
    std::unique_ptr<FolderIndex> limitedIndex;
    PanelView* view = nullptr;
    std::unique_ptr<PanelWindow> window;

    void SetUp() override {
        StateFixture::SetUp();
        settings->setOnboarded(true);
    }
    void TearDown() override {
        window.reset();
        StateFixture::TearDown();
    }

    // The panel as the program shows it: the view in its window, beside the tray.
    void showPanel() {
        make();
        view = new PanelView(PanelWiring{
            .state = *state,
            .settings = *settings,
            .localModel = model,
            .desktop = desktop,
            .mail = mail,
            .card = [](const QUuid& id) -> QWidget* { return new QLabel(id.toString()); },
        });
        window = std::make_unique<PanelWindow>(view, PanelWindow::Style::besideTray,
                                               [this] { return view->preferredHeight(); });
        // As the program does: the window follows the content's height.
        QObject::connect(view, &PanelView::heightChanged, window.get(), [this] {
            if (window->isVisible()) window->fit();
        });
        window->showAt(QRect(1000, 0, 24, 24));
    }

    // The line's text while it is shown, else the empty text.
    QString line() const {
        QLabel* label = view->content()->messageLine();
        return label->isVisibleTo(view) ? label->text() : QString();
    }

    std::filesystem::path letter() {
        const auto file = temp / "Eingang" / "Rechnung.pdf";
        std::filesystem::create_directories(file.parent_path());
        testing::writePdf(file,
                          {testing::textPage({"Stadtwerke Beispiel GmbH", "Rechnung Nr. 4711", "Betrag: 86,42 EUR"})});
        return file;
    }
};

// Real inotify watchers whose every watch is refused as at the system's limit while `full` holds.
ChangeWatcherFactory watchersAtLimit(std::shared_ptr<std::atomic<bool>> full) {
    return [full](const std::vector<std::string>& paths, std::chrono::milliseconds latency,
                  ChangeWatcher::Handler handler) -> std::unique_ptr<ChangeWatcher> {
        return std::make_unique<FSWatcher>(paths, latency, std::move(handler),
                                           [full](int inotifyFd, const char* path, std::uint32_t mask) {
                                               if (!*full) return ::inotify_add_watch(inotifyFd, path, mask);
                                               errno = ENOSPC;
                                               return -1;
                                           });
    };
}

// With no watch left, the folder index says so once and the scan folder is not watched: the scan
// folder's problem lasts and stays on the line, first, with the one-time message below it; once the
// one-time message is replaced, and once the scan folder is watched, the line follows.
TEST_F(MessageLineTest, TheUnwatchedScanFolderStaysOnTheLineBesideTheFolderIndexLimit) {
    auto full = std::make_shared<std::atomic<bool>>(true);
    limitedIndex = std::make_unique<FolderIndex>(watchersAtLimit(full));
    indexInUse = limitedIndex.get();
    watcherFactoryInUse = watchersAtLimit(full);
    settings->setRoots({archive().string()});
    showPanel();
    state->start();

    // The scan folder is watched once its present files were read, on a worker.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return state->message().has_value() && state->scanFolderProblem().has_value(); }, 20s));
    ASSERT_EQ(*state->message(), AppState::kFolderWatchLimit);
    ASSERT_TRUE(state->scanFolderProblem().has_value());
    const QString problem = QString::fromStdString(*state->scanFolderProblem());
    EXPECT_TRUE(problem.contains(QStringLiteral("Neue Scans werden nicht erkannt"))) << problem.toStdString();
    EXPECT_EQ(line(), problem + QStringLiteral("\n\n") + QString::fromUtf8(AppState::kFolderWatchLimit));

    // The panel follows its content's height a turn of the event loop later.
    QTest::qWait(300);
    QLabel* label = view->content()->messageLine();
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the line is cut off";
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/panel-lasting-and-one-time-message.png")));

    // A program's message in place of none from the state: the problem still leads.
    view->setProgramMessage(QStringLiteral("Der Scanner meldet: Papierstau."));
    EXPECT_TRUE(line().startsWith(problem));

    // Watched once a watch fits: only the one-time message is left.
    *full = false;
    state->restartWatcher();
    ASSERT_TRUE(testing::waitUntil([&] { return !state->scanFolderLooking(); }, 20s));
    ASSERT_EQ(state->scanFolderProblem(), std::nullopt);
    EXPECT_EQ(line(), QString::fromUtf8(AppState::kFolderWatchLimit));
}

// The key's read with a keyring that answers when the test says so, as at a start.
class KeyringMessageTest : public MessageLineTest {
protected:
    testing::GatedSecretStore keyring;

    void SetUp() override {
        MessageLineTest::SetUp();
        settings->setMode(AIMode::api);
        settings = std::make_unique<AppSettings>(temp / "settings.json", keyring, temp.path().string(),
                                                 [](std::function<void()> call) {
                                                     QMetaObject::invokeMethod(QCoreApplication::instance(),
                                                                               std::move(call), Qt::QueuedConnection);
                                                 });
        backends.openAIOutcome = testing::Outcome::ok;
    }
    void TearDown() override {
        MessageLineTest::TearDown();
        // The settings go before the read is let go: its late end reaches nothing of this fixture.
        settings.reset();
        keyring.answer("");
    }
    StatusColour dot() const { return view->content()->footer()->statusDot()->colour(); }
};

TEST_F(KeyringMessageTest, AKeyringThatDidNotAnswerIsSaidAndOpeningThePanelReadsTheKeyAgain) {
    keyring.silence();
    showPanel();
    const QString silent = QString::fromUtf8(kKeyringSilent);
    ASSERT_TRUE(testing::waitUntil([&] { return line() == silent; })) << line().toStdString();
    EXPECT_EQ(dot(), StatusColour::yellow) << "the key is unknown, not missing";
    QTest::qWait(300);
    EXPECT_TRUE(window->grab().save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/panel-keyring-silent.png")));

    // Only API mode waits for the key.
    settings->setMode(AIMode::local);
    EXPECT_EQ(line(), QString());
    settings->setMode(AIMode::api);
    EXPECT_EQ(line(), silent);

    const auto file = letter();
    state->ingest(file);
    ASSERT_TRUE(testing::waitUntil([&] { return itemFor(file) != nullptr; }));
    const QUuid id = itemFor(file)->id;
    testing::settle(300ms);
    EXPECT_EQ(state->item(id)->status, ItemStatus::queued()) << "analysed without the key";
    EXPECT_TRUE(backends.calls().empty());

    // The keyring answers now; the panel is opened again.
    keyring.answer("sk-stored");
    window->hide();
    window->showAt(QRect(1000, 0, 24, 24));
    ASSERT_TRUE(testing::waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    EXPECT_EQ(backends.lastKey, "sk-stored");
    EXPECT_EQ(line(), QString());
    EXPECT_EQ(dot(), StatusColour::green);
}

// A keyring that answers that it holds no key did answer: nothing is said about the keyring, and the
// document does not wait (it goes to the rules, as without a key).
TEST_F(KeyringMessageTest, AKeyringWithoutAKeyIsNotOneThatDidNotAnswer) {
    keyring.answer("");
    showPanel();
    ASSERT_TRUE(testing::waitUntil([&] { return !settings->apiKeyBeingRead(); }));
    EXPECT_FALSE(settings->apiKeyUnanswered());
    EXPECT_EQ(line(), QString());
    EXPECT_EQ(dot(), StatusColour::red);

    const auto file = letter();
    state->ingest(file);
    ASSERT_TRUE(testing::waitUntil([&] { return itemFor(file) != nullptr; }));
    const QUuid id = itemFor(file)->id;
    ASSERT_TRUE(testing::waitUntil([&] { return state->item(id)->status == ItemStatus::ready(); }));
    const auto calls = backends.calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "openai"), calls.end());
}

// A root folder that cannot be read (here: not there, as a share not mounted yet) is named on the
// line with its reason, whole, and the line goes once the folder is there.
TEST_F(MessageLineTest, ARootThatCannotBeReadIsNamedWholeOnTheLineUntilItCanBe) {
    const auto root = temp / "Freigabe" / "Ablage";
    settings->setRoots({root.string()});
    showPanel();
    state->start();
    ASSERT_TRUE(testing::waitUntil([&] { return line().contains(QStringLiteral("Wurzelordner")); }, 20s));
    EXPECT_TRUE(line().contains(QString::fromStdString(root.string()))) << line().toStdString();
    QTest::qWait(300);
    QLabel* label = view->content()->messageLine();
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the line is cut off";
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/panel-root-unreadable.png")));

    std::filesystem::create_directories(root / "Rechnungen");
    EXPECT_TRUE(testing::waitUntil([&] { return !line().contains(QStringLiteral("Wurzelordner")); }, 60s));
}

}  // namespace
}  // namespace fildor::ui
