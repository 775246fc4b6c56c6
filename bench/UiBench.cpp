// fildor-bench ui-typing: one character typed into a review card's name while 20 cards are shown
// and the store holds 2 000 earlier names, until the card's completions and proposals are drawn
// again (the store is read on a worker). Prints the median and the 95th percentile.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "BenchCommand.h"
#include "BenchOutput.h"
#include "app/SpeechInput.h"
#include "app/SpeechInputController.h"
#include "review/ReviewFakes.h"
#include "support/TemporaryFolder.h"
#include "ui/common/ElidedLabel.h"
#include "ui/review/NameField.h"
#include "ui/review/ReviewCard.h"
#include "ui/review/ReviewCardView.h"

namespace fildor::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Nearest rank on a sorted copy, with no interpolation: the index is the rounded-up share of the
// count, minus one. With 240 samples, 0.5 picks index 119 and 1.0 picks index 239, the largest.
// The share has to be above 0, since a rank of 0 would wrap around in the unsigned subtraction and
// be clamped to the last value.
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// Counts paints of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on, so the label still paints itself; the count goes up
        // just before it does.
        return false;
    }
};

int typing(const std::vector<std::string>& args) {
    std::size_t cards = 20;
    std::size_t names = 2000;
    std::size_t rounds = 10;
    // Arguments are read in pairs, so an option without a value ends in a usage error. The value
    // is parsed before the option's name is checked.
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
        const auto value = static_cast<std::size_t>(wholeNumber(args[i + 1], args[i], 1));
        if (args[i] == "--cards") {
            cards = value;
        } else if (args[i] == "--names") {
            names = value;
        } else if (args[i] == "--rounds") {
            rounds = value;
        } else {
            throw UsageError("unknown argument " + args[i]);
        }
    }
    // Has to happen before the QApplication is built, which picks its platform plugin then. A
    // platform already chosen through the environment is kept.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // QApplication keeps references to argc and argv, so both are locals that outlive it.
    int argc = 1;
    char name[] = "fildor-bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);

    testing::TemporaryFolder temp;
    Store store(temp / "fildor.sqlite");
    const std::vector<std::string> firms{"Stadtwerke", "Telekom", "Techniker Krankenkasse", "Finanzamt", "Allianz",
                                         "Vodafone", "Rundfunkbeitrag", "Sparkasse"};
    // The trailing number makes each name distinct while firm, year and month repeat. For i = 112
    // the firm is Stadtwerke (112 % 8 = 0), the year 2012 and the month 5: "Rechnung Stadtwerke
    // 2012-5 Nr 112".
    for (std::size_t i = 0; i < names; ++i) {
        const std::string& firm = firms[i % firms.size()];
        const std::string final = "Rechnung " + firm + " " + std::to_string(2000 + i % 25) + "-" +
                                  std::to_string(1 + i % 12) + " Nr " + std::to_string(i);
        store.recordFiling(firm, "Rechnung", "/home/anna/Dokumente/" + firm, final, final);
    }

    testing::FakeReviewBackend backend(store);
    auto recognizer = std::make_shared<testing::ManualRecognizer>();
    testing::SilentMicrophone microphone;
    SpeechInput speechInput(recognizer, microphone, fildor::Clock::system(), SpeechInputController::mainThreadPost());
    SpeechInputController speech(speechInput);

    // Declared after the backend and the speech controller so that it is destroyed first: it owns
    // the content widget and through it the cards, which were handed both.
    QScrollArea window;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    std::vector<ReviewCard*> shown;
    // At least one card must be made, because the measured one is taken from the front of the
    // list.
    for (std::size_t i = 0; i < cards; ++i) {
        InboxItem item = InboxItem::forFile(temp / ("Scan_" + std::to_string(i) + ".pdf"));
        item.status = ItemStatus::ready();
        item.name = "";
        item.suggestions = {"Rechnung Stadtwerke März", "Stadtwerke Abschlag", "Rechnung Strom"};
        item.fields.schlagworte = {"Strom", "Rechnungsnummer"};
        for (int f = 0; f < 5; ++f) {
            const std::string path = "/home/anna/Dokumente/Ordner" + std::to_string(f);
            // Scores fall from 0.9 in steps of 0.2 to 0.1, so the front folder, chosen below, is
            // the best one.
            item.folders.push_back(FolderCandidate{path, 0.9 - 0.2 * f, {"anna", "Dokumente", "Ordner" + std::to_string(f)}});
        }
        item.chosenFolder = item.folders.front().url;
        item.emails = {"abrechnung@stadtwerke.example"};
        auto* card = new ReviewCard(backend, speech, backend.add(item), content);
        column->addWidget(card);
        shown.push_back(card);
    }
    window.setWidget(content);
    window.setWidgetResizable(true);
    window.resize(380, 560);
    window.show();
    // Lets the pending layout and first paints run before anything is timed.
    for (int i = 0; i < 20; ++i) QApplication::processEvents();

    // The first card is the one on screen; its completions line is what changes.
    ReviewCard* target = shown.front();
    NameField* field = target->view()->nameField();
    field->setFocus();
    PaintCounter counter;
    target->view()->completionsLabel()->installEventFilter(&counter);
    bool updated = false;
    // The flag is cleared before each key press and set by this signal, which tells the wait loop
    // that the card has its new completions.
    QObject::connect(target, &ReviewCard::completionsUpdated, [&] { updated = true; });

    // Plain ASCII, because it is sent byte by byte; an umlaut would be split into two characters.
    // With the default 2 000 names, the full text begins ten of them.
    const std::string typed = "Rechnung Stadtwerke 2012";
    std::vector<double> samples;
    std::size_t storeAnswers = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        // Each round starts from an empty name, and the events this causes get a few passes before
        // the first key is timed.
        field->setText(QString());
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        for (const char c : typed) {
            updated = false;
            ElidedLabel* label = target->view()->completionsLabel();
            const QString before = label->text();
            // Taken before the key is sent, so a paint during its handling counts too.
            const int paintsBefore = counter.paints;
            const auto start = Clock::now();
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
            // Delivered synchronously, so the field's own handling of the key is part of the
            // sample.
            QApplication::sendEvent(field, &press);
            // Until the completions for the new name are in and, when the line changed, drawn.
            const auto deadline = start + std::chrono::seconds(5);
            auto drawn = [&] {
                if (!updated) return false;
                // An unchanged or hidden line may never be painted again, so waiting for a paint
                // then would run into the deadline.
                const bool changed = label->text() != before && label->isVisible();
                return !changed || counter.paints > paintsBefore;
            };
            while (!drawn() && Clock::now() < deadline) QApplication::processEvents(QEventLoop::AllEvents);
            // A key that reaches the deadline is kept as a sample of about 5 000 ms, which shows
            // in the maximum.
            samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // Judged by the length of the name, not by watching the store: the first character of
            // a round is not counted, the later ones are.
            if (field->toPlainText().size() >= 2) ++storeAnswers;
        }
    }

    nlohmann::json line{{"bench", "ui-typing"},
                        {"cards", cards},
                        {"names", names},
                        {"keystrokes", samples.size()},
                        {"store_reads", storeAnswers},
                        {"p50_ms", percentile(samples, 0.5)},
                        {"p95_ms", percentile(samples, 0.95)},
                        {"max_ms", percentile(samples, 1.0)},
                        {"platform", QApplication::platformName().toStdString()}};
    printLine(line);
    return 0;
}

// The initializer does the registering during static initialization, so the constant itself is not
// read again here.
const bool registered = registerCommand(
    "ui-typing", "ui-typing [--cards N] [--names N] [--rounds N]: one character into a review card's name", typing);

}  // namespace
}  // namespace fildor::bench
