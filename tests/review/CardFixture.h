#pragma once
// A review card over the recording back end, a real SQLite store and the real dictation with a
// hand-driven recogniser, in a window the width of the panel.

#include <memory>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "review/ReviewFakes.h"
#include "support/FakeClock.h"
#include "support/TemporaryFolder.h"
#include "ui/review/ReviewCard.h"
#include "ui/review/ReviewCardView.h"

namespace fildor::testing {

// The texts as QStrings, in order.
inline std::vector<QString> texts(std::initializer_list<const char*> list) {
    std::vector<QString> result;
    for (const char* text : list) result.push_back(QString::fromUtf8(text));
    return result;
}

inline FolderCandidate candidate(const std::string& path, double score) {
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(path).relative_path()) parts.push_back(part.string());
    if (parts.size() > 3) parts.erase(parts.begin(), parts.end() - 3);
    return FolderCandidate{path, score, parts};
}

class CardFixture : public ::testing::Test {
protected:
    TemporaryFolder temp;
    FakeClock clock{std::chrono::system_clock::time_point{std::chrono::hours(24 * 20000)}};
    std::unique_ptr<Store> store = std::make_unique<Store>(temp / "fildor.sqlite", clock);
    FakeReviewBackend backend{*store};
    ManualRecognizer* recognizer = nullptr;
    SilentMicrophone microphone;
    std::unique_ptr<SpeechInput> speechInput;
    std::unique_ptr<SpeechInputController> speech;
    std::unique_ptr<QWidget> window;
    QVBoxLayout* column = nullptr;

    void SetUp() override {
        auto owned = std::make_shared<ManualRecognizer>();
        recognizer = owned.get();
        speechInput = std::make_unique<SpeechInput>(owned, microphone, clock, SpeechInputController::mainThreadPost());
        speech = std::make_unique<SpeechInputController>(*speechInput);
        window = std::make_unique<QWidget>();
        window->setFixedWidth(380);
        column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 8, 0, 8);
        column->setSpacing(8);
    }

    void TearDown() override {
        window.reset();
        speech.reset();
        speechInput.reset();
    }

    // An item as the pipeline leaves it when ready.
    InboxItem readyItem(const std::string& name = "2025-03-14 Stadtwerke Rechnung") {
        InboxItem item = InboxItem::forFile(temp / "Scans" / "Scan_0001.pdf");
        item.status = ItemStatus::ready();
        item.source = AnalyzerSource::rules;
        item.name = name;
        item.suggestions = {name, "Stadtwerke Abschlag März", "Stadtwerke Rechnung"};
        item.fields.schlagworte = {"Strom", "Abschlag"};
        item.folders = {candidate("/home/anna/Dokumente/Wohnung/Strom", 0.82),
                        candidate("/home/anna/Dokumente/Finanzen/Rechnungen", 0.41),
                        candidate("/home/anna/Dokumente/Steuern/2025", 0.12)};
        item.chosenFolder = item.folders.front().url;
        item.emails = {"abrechnung@stadtwerke.example"};
        return item;
    }

    // A card for `id` at the end of the window, shown.
    ReviewCard* card(const QUuid& id) {
        auto* made = new ReviewCard(backend, *speech, id, window.get());
        column->addWidget(made);
        made->show();
        show();
        return made;
    }

    void show() {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Records an earlier filing whose final name is `name`, a moment after the one before.
    void earlierName(const std::string& name) {
        clock.advance(std::chrono::seconds(1));
        store->recordFiling("Stadtwerke", "Rechnung", "/home/anna/Dokumente/Wohnung/Strom", name, name);
    }

    // Runs `action` and waits until the card's completions were computed anew with the store's
    // answer for the name it left.
    static bool settles(ReviewCard& card, const std::function<void()>& action) {
        bool updated = false;
        auto connection = QObject::connect(&card, &ReviewCard::completionsUpdated, &card, [&] { updated = true; });
        action();
        const bool done = waitFor([&] { return updated; });
        QObject::disconnect(connection);
        return done;
    }
};

}  // namespace fildor::testing
