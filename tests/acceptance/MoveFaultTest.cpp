// A filing that fails half-way, as a person meets it: the panel with its real review card, the
// application state, and the real mover copying across file systems, with a fault injected into the
// copy's system calls (a full disk, the target folder removed, a read error). The card must tell
// the fault in German, the target folder must hold no partial file, and the document must stay in
// the scan folder and the inbox, ready to be filed again.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <fstream>
#include <set>

#include "ai/LocalModelState.h"
#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "platform/SafeFileMover.h"
#include "review/ReviewFakes.h"
#include "state/StateFixture.h"
#include "support/FaultyFileSystemOps.h"
#include "ui/panel/KeyedRows.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/PanelView.h"
#include "ui/review/ReviewCard.h"
#include "ui/review/NameField.h"
#include "ui/review/PrimaryButton.h"
#include "ui/review/ReviewCardView.h"
#include "ui/review/StatusLine.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;

// Every entry below `folder`, hidden ones included, relative to it.
std::set<std::string> everything(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MoveFaultTest : public testing::StateFixture {
protected:
    testing::FaultyFileSystemOps ops;
    SafeFileMover safeMover{ops};
    LocalModelState model;
    testing::SilentMicrophone microphone;
    std::unique_ptr<SpeechInput> speechInput;
    std::unique_ptr<SpeechInputController> speech;
    std::unique_ptr<ui::PanelView> view;

    fs::path target() const { return archive() / "Wohnung" / "Strom"; }

    void SetUp() override {
        StateFixture::SetUp();
        settings->setOnboarded(true);
        fs::create_directories(scan());
        fs::create_directories(target());
        // The copy path, with a file of several read and write rounds.
        ops.crossDevice = true;
        moverInUse = &safeMover;
        make(AppStateOptions{.thumbnail = [](const fs::path&) { return testing::letterThumbnail(); }});
        speechInput = std::make_unique<SpeechInput>(std::make_shared<testing::ManualRecognizer>(), microphone,
                                                    Clock::system(), SpeechInputController::mainThreadPost());
        speech = std::make_unique<SpeechInputController>(*speechInput);
        view = std::make_unique<ui::PanelView>(ui::PanelWiring{
            .state = *state,
            .settings = *settings,
            .localModel = model,
            .desktop = desktop,
            .mail = mail,
            .card = [this](const QUuid& id) -> QWidget* { return new ReviewCard(*state, *speech, id); },
            .onboarding = []() -> QWidget* { return new QLabel(QStringLiteral("Willkommen")); },
            .openSettings = {},
            .chooseFiles = {},
            .scanner = nullptr,
        });
        view->resize(380, 560);
        view->show();
    }

    void TearDown() override {
        view.reset();
        speech.reset();
        speechInput.reset();
        StateFixture::TearDown();
    }

    ReviewCard* card(const QUuid& id) const {
        return qobject_cast<ReviewCard*>(view->content()->cards()->row(id.toString(QUuid::WithoutBraces)));
    }

    // Confirms the card as a person does: the folder chosen, Return in the name field.
    void confirm(const QUuid& id) {
        state->setFolder(id, target());
        ReviewCard* shown = card(id);
        ASSERT_NE(shown, nullptr);
        shown->focusName();
        QTest::keyClick(shown->view()->nameField(), Qt::Key_Return);
    }

    // The item's status once the move's result has arrived.
    ItemStatus::Kind settled(const QUuid& id) {
        EXPECT_TRUE(testing::waitUntil([&] {
            const InboxItem* item = state->item(id);
            return !item || item->status.kind() == ItemStatus::Kind::done ||
                   item->status.kind() == ItemStatus::Kind::failed;
        }));
        const InboxItem* item = state->item(id);
        return item ? item->status.kind() : ItemStatus::Kind::done;
    }
};

TEST_F(MoveFaultTest, AMoveFailingHalfWayIsToldOnTheCardAndLosesNothing) {
    const std::string scanned = std::string("%PDF-1.4\n") + std::string(3 * (1 << 20) + 11, 'x');
    const fs::path source = scan() / "Scan_0001.pdf";
    std::ofstream(source, std::ios::binary) << scanned;
    const QUuid id = ready(source);
    ASSERT_FALSE(id.isNull());
    ASSERT_TRUE(testing::waitUntil([&] { return card(id) != nullptr; }));
    // The scan has no text to read: the person types the name.
    QPlainTextEdit* name = card(id)->view()->nameField();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("2025-03-14 Stadtwerke Rechnung"));

    struct Case {
        const char* name;
        std::function<void()> inject;
        const char* shown;
        const char* picture;
    };
    int writes = 0;
    const Case cases[] = {
        {"the disk fills up after the first megabyte",
         [&] {
             writes = 0;
             ops.onWrite = [&] { return ++writes > 1 ? ENOSPC : 0; };
         },
         "Auf dem Zieldatenträger ist nicht genug Platz frei.", "acceptance-move-fault-no-space.png"},
        {"the target folder is removed during the copy",
         [&] {
             writes = 0;
             ops.onWrite = [&] {
                 if (++writes == 2) fs::remove_all(target());
                 return 0;
             };
         },
         "Den Zielordner gibt es nicht mehr.", "acceptance-move-fault-folder-gone.png"},
        {"the scan cannot be read to the end",
         [&] { ops.onRead = [](int reads) { return reads >= 1 ? EIO : 0; }; },
         "Beim Lesen oder Schreiben ist ein Ein-/Ausgabefehler aufgetreten.", "acceptance-move-fault-read-error.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(target());
        ops.onWrite = {};
        ops.onRead = {};
        c.inject();
        confirm(id);
        EXPECT_EQ(settled(id), ItemStatus::Kind::failed);

        // The card tells it in German, with the mover's own words.
        ReviewCard* shown = card(id);
        ASSERT_NE(shown, nullptr) << "the card left the panel";
        EXPECT_EQ(shown->view()->statusLine()->text(), QString::fromUtf8(c.shown));
        fs::create_directories(FILDOR_SCREENSHOT_DIR);
        QTest::qWait(50);
        view->grab().save(QString::fromStdString((fs::path(FILDOR_SCREENSHOT_DIR) / c.picture).string()));
        // No partial copy, hidden or not, where the file was going.
        EXPECT_EQ(everything(target()), std::set<std::string>{});
        // The document is where it was, whole, and still in the inbox.
        EXPECT_EQ(contents(source), scanned);
        EXPECT_EQ(everything(scan()), std::set<std::string>{"Scan_0001.pdf"});
        ASSERT_NE(state->item(id), nullptr);
        EXPECT_EQ(state->item(id)->url, source);
        EXPECT_TRUE(shown->view()->primaryButton()->isEnabled()) << "the card cannot be filed again";
    }

    // With the fault gone, the same card files it whole.
    fs::create_directories(target());
    ops.onWrite = {};
    ops.onRead = {};
    confirm(id);
    EXPECT_EQ(settled(id), ItemStatus::Kind::done);
    EXPECT_FALSE(fs::exists(source));
    const std::set<std::string> filed = everything(target());
    EXPECT_EQ(filed, std::set<std::string>{"2025-03-14 Stadtwerke Rechnung.pdf"});
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(contents(target() / *filed.begin()), scanned);
}

}  // namespace
}  // namespace fildor
