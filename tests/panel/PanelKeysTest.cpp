// The review keys from where the panel opens: the search field holds the focus, yet Ctrl+1…5 and
// Return must file the card a person sees, without the mouse.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "review/ReviewFakes.h"
#include "support/RecordingDesktopActions.h"
#include "support/RecordingMailComposer.h"
#include "support/TemporaryFolder.h"
#include "ui/panel/KeyedRows.h"
#include "ui/panel/PanelContent.h"
#include "ui/panel/SearchRow.h"
#include "ui/review/ReviewCard.h"

namespace fildor::ui {
namespace {

using namespace fildor::testing;

class PanelKeys : public ::testing::Test {
protected:
    TemporaryFolder temp;
    Store store{temp / "fildor.sqlite"};
    FakeReviewBackend backend{store};
    SilentMicrophone microphone;
    SpeechInput speechInput{std::make_shared<ManualRecognizer>(), microphone, Clock::system(),
                            SpeechInputController::mainThreadPost()};
    SpeechInputController speech{speechInput};
    RecordingDesktopActions desktop;
    RecordingMailComposer mail;
    PanelContent content{desktop, mail,
                         [this](const QUuid& id) -> QWidget* { return new ReviewCard(backend, speech, id); }};

    QUuid add(const std::string& name, ItemStatus status, std::vector<std::string> folders) {
        InboxItem item = InboxItem::forFile(temp / "Scans" / (name + ".pdf"));
        item.name = name;
        item.status = status;
        for (const auto& folder : folders) item.folders.push_back(FolderCandidate{folder, 0.5, {folder}});
        if (!item.folders.empty()) item.chosenFolder = item.folders.front().url;
        return backend.add(std::move(item));
    }
    ReviewCard* card(const QUuid& id) const {
        return static_cast<ReviewCard*>(content.cards()->row(id.toString(QUuid::WithoutBraces)));
    }
};

TEST_F(PanelKeys, CtrlDigitInTheSearchFieldChoosesOnTheFirstCardAwaitingFilingAndReturnFilesIt) {
    // The card filed a moment ago still shows; the next one waits; the last has no folders yet.
    const QUuid filed = add("Strom Januar", ItemStatus::done("/Ablage/Strom/Strom Januar.pdf"), {"/Ablage/Strom"});
    const QUuid next = add("Telekom März", ItemStatus::ready(), {"/Ablage/Telekom", "/Ablage/Handy"});
    const QUuid bare = add("Scan 0003", ItemStatus::analyzing(), {});
    content.setItems({filed, next, bare});
    content.resize(PanelContent::kWidth, PanelContent::kMaxHeight);
    content.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&content));
    content.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&content));
    QLineEdit* search = content.searchRow()->field();
    search->setFocus();
    ASSERT_TRUE(search->hasFocus());

    QTest::keyClick(search, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(backend.calls, std::vector<std::string>{"folder /Ablage/Handy"});
    EXPECT_TRUE(search->text().isEmpty()) << "the key typed into the search";
    ASSERT_TRUE(card(next)->isAncestorOf(QApplication::focusWidget())) << "the card did not take the focus";

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(backend.count("file "), 1u);
    EXPECT_EQ(backend.calls.back(), "file Telekom März -> /Ablage/Handy");

    // A digit that no card offers changes nothing; neither does one when no card awaits filing.
    search->setFocus();
    QTest::keyClick(search, Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(backend.calls.size(), 2u);
    backend.change(next, [](InboxItem& item) { item.status = ItemStatus::filing(); });
    QTest::keyClick(search, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(backend.calls.size(), 2u);
    EXPECT_TRUE(search->hasFocus());
}

}  // namespace
}  // namespace fildor::ui
