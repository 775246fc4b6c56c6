#pragma once
// One inbox item's review card, bound to the application: shows the item and follows its changes in
// place, keeps the name being edited (a new proposal replaces it only until the user edits it; from
// then on every change is written back to the item), offers completions from the earlier names,
// and turns each control, key and spoken sentence into a call on the item.
//
// The panel creates one card per inbox item and keeps it by the item's id; a report of the
// pipeline or a filing status never touches the text being typed, its cursor or the edited state.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QUuid>
#include <QWidget>

#include "core/RunPool.h"

namespace fildor {

class AppState;
class ReviewBackend;
class ReviewCardView;
class SpeechInputController;

class ReviewCard : public QWidget {
    Q_OBJECT

public:
    // For the program: the card works on the application state. `state` and `speech` must outlive it.
    ReviewCard(AppState& state, SpeechInputController& speech, const QUuid& itemId, QWidget* parent = nullptr);
    // With another back end (tests, tools); `backend` must outlive the card.
    ReviewCard(ReviewBackend& backend, SpeechInputController& speech, const QUuid& itemId, QWidget* parent = nullptr);
    ~ReviewCard() override;

    const QUuid& itemId() const { return id_; }
    QString name() const;
    // The user (or a voice command) changed the name away from the item's; from then on the card no
    // longer follows new proposals.
    bool edited() const { return edited_; }
    const std::vector<QString>& completions() const;
    ReviewCardView* view() const { return view_; }
    // Gives the name field the keyboard focus, so the card's keys work at once.
    void focusName();
    // Ctrl+n pressed in the panel outside any card: when this card's item still awaits filing and
    // lists folder n, chooses it and takes the focus, so that Return files it. False otherwise.
    Q_INVOKABLE bool pickFolder(int n);
    // The card before this one started filing while it had the focus: when this card's item still
    // awaits filing, it takes the focus, so the next Ctrl+n and Return act here. False otherwise.
    Q_INVOKABLE bool takeFocusIfAwaitingFiling();

    // The person's work lives in this card: a name they changed, or a dictation of this card's own
    // under way. The panel keeps such a card when it is scrolled far out of view.
    Q_INVOKABLE bool holdsWork() const;

    // The final text of a dictation this card started: read as a voice command and carried out on
    // this card's item.
    void handleVoice(const QString& text);

signals:
    // The completions were computed anew after a change of the name, with the store's answer.
    void completionsUpdated();

private:
    // Uses `own` when given (and keeps it), else `borrowed`.
    ReviewCard(std::unique_ptr<ReviewBackend> own, ReviewBackend* borrowed, SpeechInputController& speech,
               const QUuid& itemId, QWidget* parent);

    // The item is still in the inbox and neither being filed nor filed.
    bool awaitsFiling() const;
    void refresh();
    void nameChanged(const QString& name);
    void lookUpEarlierNames();
    void showCompletions();
    void updateVoice();
    void toggleVoice();
    void confirm();
    void mailTo(const std::optional<std::string>& address);
    void rename(const QString& name);

    std::unique_ptr<ReviewBackend> ownBackend_;
    ReviewBackend& backend_;
    SpeechInputController& speech_;
    const QUuid id_;
    bool edited_ = false;
    ReviewCardView* view_;

    // The store's latest answer for this card's name, and the item's other completion sources.
    std::vector<std::string> earlierNames_;
    std::vector<std::string> suggestions_;
    std::vector<std::string> keywords_;
    // The latest read of the earlier names, on the back end's worker, and the count of reads asked
    // for: only the answer to the latest counts. A card that goes cancels its read and never waits.
    std::shared_ptr<RunPool::Run> lookup_;
    std::uint64_t lookups_ = 0;
};

}  // namespace fildor
