/*
 * Connects one inbox item, known only by its id, with the view that shows it. Changes from the
 * back end arrive in refresh(), which copies the item into the view; the view's signals go the
 * other way, as calls on the back end. A changed name also starts a look-up of earlier names,
 * whose answer comes later and is merged with the item's own suggestions and keywords. Item
 * pointers last only until the inbox changes, so handlers fetch the item anew and do nothing, or
 * hide the view, when it is gone.
 */
#include "ui/review/ReviewCard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/SpeechInputController.h"
#include "app/VoiceCommand.h"
#include "ui/review/AppStateReviewBackend.h"
#include "ui/review/NameCompletions.h"
#include "ui/review/NameField.h"
#include "ui/review/ReviewCardView.h"

namespace fildor {

namespace {

std::optional<std::string> firstAddress(const InboxItem& item) {
    if (item.emails.empty()) return std::nullopt;
    return item.emails.front();
}

}  // namespace

ReviewCard::ReviewCard(AppState& state, SpeechInputController& speech, const QUuid& itemId, QWidget* parent)
    : ReviewCard(std::make_unique<AppStateReviewBackend>(state), nullptr, speech, itemId, parent) {}

ReviewCard::ReviewCard(ReviewBackend& backend, SpeechInputController& speech, const QUuid& itemId, QWidget* parent)
    : ReviewCard(nullptr, &backend, speech, itemId, parent) {}

// One of `own` and `borrowed` must be given. backend_ is bound through ownBackend_, which is
// declared before it and so is already set; swapping the two members would break this.
ReviewCard::ReviewCard(std::unique_ptr<ReviewBackend> own, ReviewBackend* borrowed, SpeechInputController& speech,
                       const QUuid& itemId, QWidget* parent)
    : QWidget(parent),
      ownBackend_(std::move(own)),
      backend_(ownBackend_ ? *ownBackend_ : *borrowed),
      speech_(speech),
      id_(itemId) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new ReviewCardView(this);
    layout->addWidget(view_);
    setFocusProxy(view_);

    // When shown, the card takes the item's name without counting it as an edit.
    if (const InboxItem* item = backend_.item(id_)) view_->setName(QString::fromStdString(item->name));
    // Comes before the look-up because it fills suggestions_ and keywords_, from which the first
    // completions are built. The view's signals are connected further down, so nothing the view
    // emits during this first filling is taken for an edit.
    refresh();
    lookUpEarlierNames();
    updateVoice();

    // The back end reports changes of all items, hence the comparison of ids. Removal takes the
    // same path, since refresh() finds no item and hides the view.
    connect(&backend_, &ReviewBackend::itemChanged, this, [this](const QUuid& id) {
        if (id == id_) refresh();
    });
    connect(&backend_, &ReviewBackend::itemRemoved, this, [this](const QUuid& id) {
        if (id == id_) refresh();
    });
    connect(view_, &ReviewCardView::nameChanged, this, &ReviewCard::nameChanged);
    connect(view_, &ReviewCardView::chosenPicked, this,
            [this](const std::filesystem::path& folder) { backend_.setFolder(id_, folder); });
    connect(view_, &ReviewCardView::confirm, this, &ReviewCard::confirm);
    connect(view_, &ReviewCardView::open, this, [this] {
        if (const InboxItem* item = backend_.item(id_)) backend_.open(item->url);
    });
    connect(view_, &ReviewCardView::finder, this, [this] {
        if (const InboxItem* item = backend_.item(id_)) backend_.reveal(item->url);
    });
    connect(view_, &ReviewCardView::mail, this, [this] {
        if (const InboxItem* item = backend_.item(id_)) mailTo(firstAddress(*item));
    });
    connect(view_, &ReviewCardView::mailTo, this, [this](const QString& address) { mailTo(address.toStdString()); });
    connect(view_, &ReviewCardView::copy, this, [this] {
        const InboxItem* item = backend_.item(id_);
        if (!item) return;
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(QString::fromStdString(item->url.string()));
    });
    connect(view_, &ReviewCardView::discard, this, [this] { backend_.discard(id_); });
    connect(view_, &ReviewCardView::voice, this, &ReviewCard::toggleVoice);
    connect(&speech_, &SpeechInputController::changed, this, &ReviewCard::updateVoice);
}

ReviewCard::~ReviewCard() {
    // Never waits: a read that has not begun is dropped; one already reading belongs to the back
    // end's worker, which ends it before the store goes, and its answer finds the card gone.
    if (lookup_) lookup_->cancel();
}

// edited_ is never reset, so a card whose name was once changed holds work for the rest of its
// life.
bool ReviewCard::holdsWork() const { return edited_ || speech_.owner() == id_; }

QString ReviewCard::name() const { return view_->name(); }

const std::vector<QString>& ReviewCard::completions() const { return view_->completions(); }

void ReviewCard::focusName() { view_->nameField()->setFocus(Qt::OtherFocusReason); }

bool ReviewCard::awaitsFiling() const {
    const InboxItem* item = backend_.item(id_);
    if (!item) return false;
    const auto kind = item->status.kind();
    return kind != ItemStatus::Kind::filing && kind != ItemStatus::Kind::done;
}

bool ReviewCard::pickFolder(int n) {
    // The view is not asked at all once filing has begun, so a late key press cannot change the
    // chosen folder.
    if (!awaitsFiling() || !view_->pickFolder(n)) return false;
    focusName();
    return true;
}

bool ReviewCard::takeFocusIfAwaitingFiling() {
    if (!awaitsFiling()) return false;
    focusName();
    return true;
}

void ReviewCard::refresh() {
    const InboxItem* item = backend_.item(id_);
    if (!item) {
        // The item was filed, discarded or removed: nothing to show or to act on.
        view_->setVisible(false);
        return;
    }
    if (view_->isHidden()) view_->setVisible(true);
    view_->setItem(*item);
    view_->setChosen(item->chosenFolder);
    // Once the name is edited, the item's name no longer reaches the field, so reports cannot
    // disturb the typing.
    if (!edited_) view_->setName(QString::fromStdString(item->name));
    // Completions are rebuilt only when one of these sources changed; a mere status report leaves
    // the list alone.
    if (item->suggestions != suggestions_ || item->fields.schlagworte != keywords_) {
        suggestions_ = item->suggestions;
        keywords_ = item->fields.schlagworte;
        showCompletions();
    }
}

void ReviewCard::nameChanged(const QString& name) {
    const InboxItem* item = backend_.item(id_);
    const std::string text = name.toStdString();
    if (item && text != item->name) {
        // Set before the write, because the back end reports the edit through itemChanged, and
        // refresh() must already know not to put the item's name back into the field.
        edited_ = true;
        backend_.setName(id_, text);
    }
    // Runs even if the text equals the item's name, since the completions depend on the text
    // shown.
    lookUpEarlierNames();
}

void ReviewCard::lookUpEarlierNames() {
    const QString name = view_->name();
    // Only the answer for the latest name counts; a read for an earlier one not begun yet is dropped.
    if (lookup_) lookup_->cancel();
    lookup_.reset();
    // Cancelling cannot stop a read already under way, so its answer is recognised by number: if
    // "Re" was look-up 1 and "Rec" is look-up 2, the answer to 1 finds lookups_ at 2 and is
    // dropped. Names too short for the store count as well, which outdates the answer still on its
    // way.
    const std::uint64_t generation = ++lookups_;
    if (!namecompletions::asksStore(name)) {
        // Without this, old answers would show again as soon as the name is long enough, before
        // the store has replied.
        earlierNames_.clear();
        showCompletions();
        emit completionsUpdated();
        return;
    }
    // At once with what is known (earlier names that still fit the longer name stay)…
    showCompletions();
    // … then with the store's answer, read off the main thread.
    lookup_ = backend_.previousNames(name.toStdString(), namecompletions::kStoreLimit,
                                     [self = QPointer<ReviewCard>(this), generation](std::vector<std::string> names) {
                                         // The card may have been destroyed before the answer
                                         // came, so self is tested before its counter is read.
                                         if (!self || self->lookups_ != generation) return;
                                         self->earlierNames_ = std::move(names);
                                         self->showCompletions();
                                         emit self->completionsUpdated();
                                     });
}

void ReviewCard::showCompletions() {
    view_->setCompletions(namecompletions::compute(view_->name(), earlierNames_, suggestions_, keywords_));
}

void ReviewCard::updateVoice() {
    // Only the owner shows the transcript and status; for other cards these fields keep their
    // defaults, which clears what an earlier dictation left in the view.
    const bool mine = speech_.owner() == id_;
    ReviewCardView::Voice voice;
    voice.listening = mine && speech_.listening();
    voice.transcript = mine ? speech_.transcript() : QString();
    // A failed start clears the owner; the card that asked shows why until the next start.
    if (speech_.starter() == id_) voice.error = speech_.error();
    if (mine) voice.status = speech_.status();
    view_->setVoice(voice);
}

void ReviewCard::toggleVoice() {
    // Whichever card started it, the button stops a running dictation; its text still goes to the
    // card that started it.
    if (speech_.listening()) {
        speech_.stop();
        return;
    }
    QPointer<ReviewCard> self(this);
    // The text may arrive after the card is gone; the QPointer is then null and the text is
    // dropped.
    speech_.start(id_, [self](const QString& text) {
        if (self) self->handleVoice(text);
    });
}

void ReviewCard::confirm() {
    const InboxItem* item = backend_.item(id_);
    // Nothing is filed until a folder is chosen. The name is taken from the view, as the user sees
    // it.
    if (!item || !item->chosenFolder) return;
    backend_.file(id_, view_->name().toStdString(), *item->chosenFolder);
}

// The name shown becomes the subject. A missing address is passed on as such, so a mail can be
// started for an item without addresses.
void ReviewCard::mailTo(const std::optional<std::string>& address) {
    const InboxItem* item = backend_.item(id_);
    if (!item) return;
    backend_.sendMail(address, view_->name().toStdString(), *item);
}

void ReviewCard::rename(const QString& name) {
    // Marked as edited first, so that a refresh set off by the new name does not undo it.
    edited_ = true;
    view_->setName(name);
}

void ReviewCard::handleVoice(const QString& text) {
    const InboxItem* item = backend_.item(id_);
    if (!item) return;
    const VoiceCommand command = VoiceCommand::parse(text.toStdString());
    const QString payload = QString::fromStdString(command.payload().value_or(std::string()));
    QPointer<ReviewCard> self(this);
    switch (command.kind()) {
        case VoiceCommand::Kind::rename:
            rename(payload);
            break;
        case VoiceCommand::Kind::move:
            // The answer comes later, so the callback holds the guarded pointer and a copy of the
            // whole sentence, which it needs if no folder is found.
            backend_.bestFolder(payload.toStdString(), [self, text](std::optional<std::filesystem::path> folder) {
                if (!self) return;
                if (folder) {
                    self->backend_.setFolder(self->id_, *folder);
                } else {
                    // No such folder: the sentence was meant as a name.
                    self->rename(text);
                }
            });
            break;
        case VoiceCommand::Kind::mail:
            if (!command.payload()) {
                mailTo(firstAddress(*item));
                break;
            }
            backend_.recipient(*command.payload(), *item, [self](std::optional<std::string> address) {
                if (!self) return;
                // Fetched again because the pointer from the start of the command may have expired
                // while the recipient was looked up. If none was found, the item's first address
                // is used.
                const InboxItem* current = self->backend_.item(self->id_);
                if (!current) return;
                self->mailTo(address ? address : firstAddress(*current));
            });
            break;
        case VoiceCommand::Kind::open:
            backend_.open(item->url);
            break;
        case VoiceCommand::Kind::file:
            // Follows the same path as the button, so a spoken command to file also does nothing
            // without a chosen folder.
            confirm();
            break;
    }
}

}  // namespace fildor
