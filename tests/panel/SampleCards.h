/*
 * Fills a fake review back end with invented letters and hands out a factory that turns their ids
 * into real review cards. The constructor adds three items in different states, addLetters() piles
 * up more for a long list, and both go through add(). All cards share the one back end and the one
 * dictation held here, so this object must outlive them.
 */
#pragma once
// Real review cards over sample inbox items, for the panel's pictures and the benchmark: a test
// back end with the items, a store in a temporary folder, and a dictation that never listens.

#include <QPainter>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "review/ReviewFakes.h"
#include "support/TemporaryFolder.h"
#include "ui/panel/PanelContent.h"
#include "ui/review/ReviewCard.h"

namespace fildor::testing {

class SampleCards {
public:
    SampleCards() {
        // The controller refers to this input, so the input is made first, and as the earlier
        // member it is also destroyed last.
        speechInput_ = std::make_unique<SpeechInput>(std::make_shared<ManualRecognizer>(), microphone_, Clock::system(),
                                                     SpeechInputController::mainThreadPost());
        speech_ = std::make_unique<SpeechInputController>(*speechInput_);
        add("2025-03-14 Stadtwerke Beispiel Rechnung Strom", ItemStatus::ready(), AnalyzerSource::rules,
            {{"/home/anna/Ablage/Wohnung/Strom", 0.86}, {"/home/anna/Ablage/Finanzen/Rechnungen", 0.41},
             {"/home/anna/Ablage/Steuern/2025", 0.12}});
        add("2025-03-13 Allianz Versicherung Beitragsanpassung", ItemStatus::ready(), AnalyzerSource::openai,
            {{"/home/anna/Ablage/Versicherungen/Hausrat", 0.74}, {"/home/anna/Ablage/Versicherungen", 0.33}});
        add("Scan 2025-03-15 09.41.07", ItemStatus::analyzing(), std::nullopt,
            {{"/home/anna/Ablage/Gesundheit/Krankenkasse", 0.55}});
    }

    // `count` more letters as a stack of scans leaves them: numbered names, the same three folders.
    void addLetters(int count) {
        for (int n = 1; n <= count; ++n) {
            // Room for ten digits and the terminator, the most a positive int needs. Padding gives
            // 0001 for the first letter, dated the 14th as an odd number; 0002 is dated the 15th.
            char number[12];
            std::snprintf(number, sizeof number, "%04d", n);
            add(std::string("2025-03-") + (n % 2 ? "14" : "15") + " Stadtwerke Beispiel Rechnung " + number,
                ItemStatus::ready(), AnalyzerSource::rules,
                {{"/home/anna/Ablage/Wohnung/Strom", 0.86}, {"/home/anna/Ablage/Finanzen/Rechnungen", 0.41},
                 {"/home/anna/Ablage/Steuern/2025", 0.12}});
        }
    }

    std::vector<QUuid> ids() const {
        std::vector<QUuid> ids;
        for (const InboxItem& item : backend_.items) ids.push_back(item.id);
        return ids;
    }

    ui::PanelContent::CardFactory factory() {
        // Captures this and makes a new card on each call, so the factory must not be used after
        // this object is gone.
        return [this](const QUuid& id) -> QWidget* { return new ReviewCard(backend_, *speech_, id); };
    }

private:
    // Needs at least one folder, because the first becomes the chosen one; the callers list the
    // best score first.
    void add(const std::string& name, ItemStatus status, std::optional<AnalyzerSource> source,
             const std::vector<std::pair<std::string, double>>& folders) {
        InboxItem item = InboxItem::forFile(temp_ / "Scans" / (name + ".pdf"));
        item.status = status;
        item.source = source;
        item.name = name;
        item.suggestions = {name};
        item.thumbnail = thumbnail_;  // one picture, shared by every item
        for (const auto& [path, score] : folders) {
            std::vector<std::string> parts;
            for (const auto& part : std::filesystem::path(path).relative_path()) parts.push_back(part.string());
            // Keeps the last three parts: /home/anna/Ablage/Wohnung/Strom becomes Ablage, Wohnung,
            // Strom. The size check matters because end() - 3 would lie before the start of a
            // shorter list.
            if (parts.size() > 3) parts.erase(parts.begin(), parts.end() - 3);
            item.folders.push_back(FolderCandidate{path, score, parts});
        }
        item.chosenFolder = item.folders.front().url;
        backend_.add(std::move(item));
    }

    QImage thumbnail_ = letterThumbnail();
    // The order of these members counts: the store's file lies in the folder and the back end uses
    // the store, so each is built after what it needs and destroyed before it.
    TemporaryFolder temp_;
    Store store_{temp_ / "fildor.sqlite"};
    FakeReviewBackend backend_{store_};
    SilentMicrophone microphone_;
    std::unique_ptr<SpeechInput> speechInput_;
    std::unique_ptr<SpeechInputController> speech_;
};

}  // namespace fildor::testing
