/*
 * Builds one review card from child widgets and keeps them in step with the data handed in. The
 * setters compare new values with the copies held here and refresh just the parts that depend on
 * them. User actions leave as signals: picking a folder emits chosenPicked, and the highlight
 * moves once setChosen is called with the path. The name is held by the name field alone, whose
 * textChanged refreshes the chips and the confirm button for typed and written text alike.
 * confirmAllowed is the single rule behind that button and the card's Return key.
 */
#include "ui/review/ReviewCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/UiStyle.h"
#include "ui/common/ElidedLabel.h"
#include "ui/review/FlowChips.h"
#include "ui/review/FolderRow.h"
#include "ui/review/MailChip.h"
#include "ui/review/NameField.h"
#include "ui/review/PrimaryButton.h"
#include "ui/review/StatusLine.h"
#include "ui/review/Symbols.h"
#include "ui/review/Thumb.h"
#include "ui/review/Waveform.h"

namespace fildor {
namespace {

constexpr std::size_t kMaxChips = 3;
const QColor kOrange(230, 126, 0);

// The card's rounded plate: the window colour, partly transparent over the panel.
class Plate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Pixels outside the rounded path stay unpainted, so the panel shows at the corners. The
    // palette is read on each paint, so the plate follows a theme change without stored colours.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, ui::withOpacity(palette().color(QPalette::Window).lighter(104), 0.6));
    }
};

// Changes WindowText in a copy of the widget's palette and leaves the other roles as they were.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A plain-text caption that wraps. The Ignored width policy keeps a long text from widening the
// card; it takes the width the layout gives it. A `lines` of 0 leaves the height open.
QLabel* captionLabel(QWidget* parent, int lines) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ui::font(ui::TextStyle::caption));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With a line spacing of 14 and two lines the label may be at most 29 pixels high.
    if (lines > 0) label->setMaximumHeight(lines * label->fontMetrics().lineSpacing() + 1);
    return label;
}

}  // namespace

const QString ReviewCardView::kVoiceHint =
    QStringLiteral("Sprich: Name, \u201Enach Steuern 2025\u201C oder \u201Eschick an \u2026\u201C");

ReviewCardView::ReviewCardView(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 0, 16, 0);
    auto* plate = new Plate(this);
    outer->addWidget(plate);

    auto* card = new QVBoxLayout(plate);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(12);

    // Preview and everything about the name.
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    thumb_ = new Thumb(plate);
    top->addWidget(thumb_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    nameField_ = new NameField(plate);
    column->addWidget(nameField_);
    completionsLabel_ = new ElidedLabel(Qt::ElideRight, plate);
    completionsLabel_->setFont(ui::font(ui::TextStyle::caption2));
    setTextColor(completionsLabel_, ui::tertiary(palette()));
    completionsLabel_->setVisible(false);
    column->addWidget(completionsLabel_);
    chips_ = new FlowChips(plate);
    column->addWidget(chips_);

    voiceRow_ = new QWidget(plate);
    auto* voiceLayout = new QHBoxLayout(voiceRow_);
    voiceLayout->setContentsMargins(0, 0, 0, 0);
    voiceLayout->setSpacing(6);
    waveform_ = new Waveform(voiceRow_);
    transcript_ = captionLabel(voiceRow_, 2);
    voiceLayout->addWidget(waveform_, 0, Qt::AlignVCenter);
    voiceLayout->addWidget(transcript_, 1);
    voiceRow_->setVisible(false);
    column->addWidget(voiceRow_);
    voiceError_ = captionLabel(plate, 0);
    setTextColor(voiceError_, kOrange);
    voiceError_->setVisible(false);
    column->addWidget(voiceError_);
    voiceStatus_ = captionLabel(plate, 0);
    setTextColor(voiceStatus_, ui::secondary(palette()));
    voiceStatus_->setVisible(false);
    column->addWidget(voiceStatus_);

    status_ = new StatusLine(plate);
    column->addWidget(status_);
    // Takes up the spare height when the preview is taller than the column, so the name parts stay
    // together at the top.
    column->addStretch(1);
    top->addLayout(column, 1);
    card->addLayout(top);

    // The ranked folders.
    folderList_ = new QWidget(plate);
    folderLayout_ = new QVBoxLayout(folderList_);
    folderLayout_->setContentsMargins(0, 0, 0, 0);
    folderLayout_->setSpacing(2);
    folderList_->setVisible(false);
    card->addWidget(folderList_);

    // The actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(6);
    mailChip_ = new MailChip(plate);
    actions->addWidget(mailChip_);
    actions->addStretch(1);
    card->addLayout(actions);
    // The order must match the Action enum, because button() uses the enum value as the index:
    // voice is 0 and discard is 5. updateVoice also relies on the microphone being at 0.
    tools_[0] = addTool(QStringLiteral("mic"), QStringLiteral("Sprechen (Strg+Umschalt+Leertaste)"),
                        &ReviewCardView::voice);
    tools_[1] = addTool(QStringLiteral("eye"), QStringLiteral("Öffnen (Strg+O)"), &ReviewCardView::open);
    tools_[2] = addTool(QStringLiteral("folder"), QStringLiteral("Im Dateimanager zeigen"), &ReviewCardView::finder);
    tools_[3] = addTool(QStringLiteral("envelope"), QStringLiteral("Per Mail (Strg+E)"), &ReviewCardView::mail);
    tools_[4] = addTool(QStringLiteral("doc.on.clipboard"), QStringLiteral("Pfad kopieren"), &ReviewCardView::copy);
    tools_[5] = addTool(QStringLiteral("xmark"), QStringLiteral("Aus Eingang entfernen"), &ReviewCardView::discard);
    // addTool creates the buttons as children of the card; adding them to this layout moves them
    // to the plate.
    for (QToolButton* tool : tools_) actions->addWidget(tool);

    primary_ = new PrimaryButton(QStringLiteral("Ablegen"), plate);
    card->addWidget(primary_);

    // Runs for typing, for setName and for a picked chip. The signal goes out last, so a receiver
    // finds the chips and the button already matching the new text.
    connect(nameField_, &QPlainTextEdit::textChanged, this, [this] {
        const QString name = nameField_->text();
        updateChips();
        updateConfirm();
        emit nameChanged(name);
    });
    connect(nameField_, &NameField::submitted, this, &ReviewCardView::confirm);
    connect(chips_, &FlowChips::picked, this, [this](const QString& text) { setName(text); });
    connect(mailChip_, &MailChip::clicked, this, &ReviewCardView::mail);
    connect(mailChip_, &MailChip::addressPicked, this, &ReviewCardView::mailTo);
    connect(primary_, &QPushButton::clicked, this, &ReviewCardView::confirm);

    // Keys of this card only: they fire while the focus is inside it, so several cards in one
    // window never compete for them.
    for (int n = 1; n <= kFolderKeys; ++n) {
        // The digit keys have consecutive codes, so Key_0 + 3 is Key_3.
        auto* key = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + n)), this);
        key->setContext(Qt::WidgetWithChildrenShortcut);
        // Stays off until rebuildFolders finds a folder for this digit.
        key->setEnabled(false);
        connect(key, &QShortcut::activated, this, [this, n] { pickFolder(n); });
        folderKeys_[n - 1] = key;
    }
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { emit open(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), [this] { emit mail(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space), [this] { emit voice(); });
    // Return elsewhere in the card is the default action; the name field submits by itself.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        addShortcut(QKeySequence(key), [this] {
            // A shortcut is not disabled along with the button, so the same condition is checked
            // here when the key is pressed.
            if (confirmAllowed()) emit confirm();
        });
    }

    // Giving the card the focus puts it in the name field; the click policy below depends on this.
    setFocusProxy(nameField_);
    // A click anywhere on the card that no control takes for itself (the picture, a folder row, the
    // plate) gives the card the keys: the name field takes the focus, so Ctrl+digit and Return act on
    // this card and not on the one focused before.
    setFocusPolicy(Qt::ClickFocus);
    // Brings the widgets in line with the empty starting state: no chips, confirm disabled because
    // no folder is chosen, and the dictation rows hidden. These calls use the widgets and tools_,
    // so they have to follow their creation.
    updateChips();
    updateConfirm();
    updateVoice();
}

void ReviewCardView::addShortcut(const QKeySequence& keys, const std::function<void()>& action) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
}

// Makes an icon button that emits the given signal of this card when clicked. The tip doubles as
// the accessible name, since the button has no text.
QToolButton* ReviewCardView::addTool(const QString& symbol, const QString& tip, void (ReviewCardView::*signal)()) {
    auto* tool = new QToolButton(this);
    tool->setAutoRaise(true);
    tool->setIcon(review::symbolIcon(symbol, ui::primary(palette())));
    tool->setIconSize(QSize(16, 16));
    tool->setToolTip(tip);
    tool->setAccessibleName(tip);
    // Tab can reach the button, but a click does not put the focus on it.
    tool->setFocusPolicy(Qt::TabFocus);
    // The object name carries the symbol shown; updateVoice changes both together for the
    // microphone.
    tool->setObjectName(symbol);
    connect(tool, &QToolButton::clicked, this, [this, signal] { emit(this->*signal)(); });
    return tool;
}

QToolButton* ReviewCardView::button(Action action) const { return tools_[static_cast<std::size_t>(action)]; }

// Each part with a cached copy is refreshed only when its value differs, so a progress update
// leaves the chips and folder rows alone. The copy is stored before the refresh because the update
// methods read the members, not the item.
void ReviewCardView::setItem(const InboxItem& item) {
    thumb_->setImage(item.thumbnail);
    if (item.suggestions != suggestions_) {
        suggestions_ = item.suggestions;
        updateChips();
    }
    status_->setItem(item);
    if (!(item.status == itemStatus_)) {
        itemStatus_ = item.status;
        updateConfirm();
    }
    if (item.folders != folders_) rebuildFolders(item.folders);
    mailChip_->setAddresses(item.emails);
}

// No refresh is needed here: a changed text comes back through the field's textChanged.
void ReviewCardView::setName(const QString& name) { nameField_->setText(name); }

QString ReviewCardView::name() const { return nameField_->text(); }

// Does not emit chosenPicked, so a receiver can answer that signal by calling this without
// starting a loop. The path need not be among the listed folders: then no row is highlighted, yet
// the choice still counts for confirmAllowed.
void ReviewCardView::setChosen(const std::optional<std::filesystem::path>& chosen) {
    if (chosen == chosen_) return;
    chosen_ = chosen;
    updateSelection();
    updateConfirm();
}

void ReviewCardView::setCompletions(const std::vector<QString>& completions) {
    // The visibility is compared too, and isVisible is false while a parent is hidden, so on a
    // hidden card the same non-empty list is simply written again.
    if (completions == completions_ && completionsLabel_->isVisible() == !completions.empty()) return;
    completions_ = completions;
    // Two completions "A" and "B" give "Vorschlag: A · B"; an empty list clears the text and hides
    // the label.
    QString text = QStringLiteral("Vorschlag: ");
    for (std::size_t i = 0; i < completions_.size(); ++i) {
        if (i > 0) text += QStringLiteral(" \u00B7 ");
        text += completions_[i];
    }
    completionsLabel_->setText(completions_.empty() ? QString() : text);
    completionsLabel_->setVisible(!completions_.empty());
}

void ReviewCardView::setVoice(const Voice& voice) {
    // The first call goes through even when it equals the default state; later ones only when
    // something changed.
    if (voice == voice_ && voiceShown_) return;
    voice_ = voice;
    voiceShown_ = true;
    updateVoice();
}

// Compares in normal form C, so "é" as one character equals "e" plus a combining accent, but
// returns the suggestion in its own spelling. The limit counts the kept ones: A, B, C, D with the
// name B gives A, C, D. Repeated suggestions are not merged.
std::vector<QString> ReviewCardView::proposalChips(const std::vector<std::string>& suggestions, const QString& name) {
    const QString current = name.normalized(QString::NormalizationForm_C);
    std::vector<QString> chips;
    for (const std::string& suggestion : suggestions) {
        const QString text = QString::fromStdString(suggestion);
        if (text.normalized(QString::NormalizationForm_C) == current) continue;
        chips.push_back(text);
        if (chips.size() == kMaxChips) break;
    }
    return chips;
}

// An empty name counts as blank, because all_of is true for an empty range. A no-break space is a
// space separator and is blank too.
bool ReviewCardView::isBlank(const QString& name) {
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

// Depends on three inputs, and each has its own trigger for updateConfirm: setChosen for the
// folder, setItem for the status and textChanged for the name. A new condition needs such a
// trigger as well, or the button goes stale.
bool ReviewCardView::confirmAllowed() const {
    return chosen_.has_value() && itemStatus_.kind() != ItemStatus::Kind::filing && !isBlank(nameField_->text());
}

// `n` counts from 1. With three folders, 3 emits the url at index 2 and 4 returns false without a
// signal.
bool ReviewCardView::pickFolder(int n) {
    if (n < 1 || n > kFolderKeys || static_cast<std::size_t>(n) > folders_.size()) return false;
    emit chosenPicked(folders_[n - 1].url);
    return true;
}

// Counts the shortcuts that rebuildFolders enabled, so the result is the number of folders, capped
// at kFolderKeys.
int ReviewCardView::folderKeyCount() const {
    return static_cast<int>(std::count_if(folderKeys_.begin(), folderKeys_.end(),
                                          [](const QShortcut* key) { return key->isEnabled(); }));
}

void ReviewCardView::rebuildFolders(const std::vector<FolderCandidate>& folders) {
    folders_ = folders;
    // Rows are reused in place; only a changed count adds or removes rows.
    while (rows_.size() > folders_.size()) {
        // Deleting a row also takes it out of the layout and the parent; the pop then drops the
        // dangling pointer. Working from the back keeps row i matched to folder i.
        delete rows_.back();
        rows_.pop_back();
    }
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        // Worked out afresh for each row, since a reused row may now show another folder.
        const bool selected = chosen_ && *chosen_ == folders_[i].url;
        if (i < rows_.size()) {
            rows_[i]->set(static_cast<int>(i) + 1, folders_[i], selected);
            continue;
        }
        auto* row = new FolderRow(static_cast<int>(i) + 1, folders_[i], selected, folderList_);
        // Asks the row for its folder at the time of the click. Capturing the url here would go
        // wrong once the row is reused for a different folder.
        connect(row, &FolderRow::clicked, this, [this, row] { emit chosenPicked(row->folder().url); });
        folderLayout_->addWidget(row);
        rows_.push_back(row);
    }
    folderList_->setVisible(!folders_.empty());
    // With two folders Ctrl+1 and Ctrl+2 are on and the other three off; with seven, all five are
    // on and the last two rows have no key.
    for (int n = 0; n < kFolderKeys; ++n) folderKeys_[n]->setEnabled(static_cast<std::size_t>(n) < folders_.size());
}

// Hands each row its own index and folder back, so only the selected flag can change.
void ReviewCardView::updateSelection() {
    for (FolderRow* row : rows_) {
        row->set(row->index(), row->folder(), chosen_ && *chosen_ == row->folder().url);
    }
}

void ReviewCardView::updateChips() { chips_->setItems(proposalChips(suggestions_, nameField_->text())); }

void ReviewCardView::updateConfirm() { primary_->setEnabled(confirmAllowed()); }

// Shows at most one of three things: the live row first, then the error, then the status. With
// both an error and a status set and no live row, only the error is visible.
void ReviewCardView::updateVoice() {
    // The row outlives the listening while a transcript remains. When listening starts with no
    // text yet, the hint stands in the transcript's place in a fainter colour.
    const bool row = voice_.listening || !voice_.transcript.isEmpty();
    voiceRow_->setVisible(row);
    waveform_->setAnimating(voice_.listening);
    if (!voice_.transcript.isEmpty()) {
        transcript_->setText(voice_.transcript);
        setTextColor(transcript_, ui::primary(palette()));
    } else {
        transcript_->setText(kVoiceHint);
        setTextColor(transcript_, ui::tertiary(palette()));
    }
    voiceError_->setVisible(!row && voice_.error.has_value());
    // The text is set even while hidden, so an old message is cleared when the value is gone.
    voiceError_->setText(voice_.error.value_or(QString()));
    voiceStatus_->setVisible(!row && !voice_.error && voice_.status.has_value());
    voiceStatus_->setText(voice_.status.value_or(QString()));

    QToolButton* mic = tools_[0];
    mic->setIcon(review::symbolIcon(voice_.listening ? QStringLiteral("mic.fill") : QStringLiteral("mic"),
                                    voice_.listening ? ui::accent(palette()) : ui::primary(palette())));
    mic->setObjectName(voice_.listening ? QStringLiteral("mic.fill") : QStringLiteral("mic"));
}

}  // namespace fildor
