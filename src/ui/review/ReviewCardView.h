#pragma once
// The layout of one document's review card: the preview, the editable name with its completions and
// proposals, the dictation feedback, the status, the ranked folders, the action buttons and
// "Ablegen". It only shows what it is given and reports what the user does; the wrapper
// (ReviewCard) decides what each action means.
//
// Keys work on the card that holds the keyboard focus only: Ctrl+1 … Ctrl+5 choose a folder,
// Ctrl+O opens, Ctrl+E mails, Ctrl+Shift+Space dictates, Return files.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QShortcut>
#include <QWidget>

#include "app/InboxItem.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace fildor {

class ElidedLabel;
class FlowChips;
class FolderRow;
class MailChip;
class NameField;
class PrimaryButton;
class StatusLine;
class Thumb;
class Waveform;

class ReviewCardView : public QWidget {
    Q_OBJECT

public:
    // The dictation as this card sees it.
    struct Voice {
        // This card's dictation is running.
        bool listening = false;
        // This card's live transcript (empty for every other card).
        QString transcript;
        // Why this card's dictation could not start.
        std::optional<QString> error;
        // Progress while the speech model is being fetched for this card's dictation.
        std::optional<QString> status;
        bool operator==(const Voice&) const = default;
    };

    enum class Action { voice, open, finder, mail, copy, discard };

    static constexpr int kFolderKeys = 5;
    static const QString kVoiceHint;

    explicit ReviewCardView(QWidget* parent = nullptr);

    // The item's preview, proposals, status, source, folders and addresses.
    void setItem(const InboxItem& item);
    // Writes the name field (the cursor goes to the end); nothing happens for the same text.
    void setName(const QString& name);
    QString name() const;
    void setChosen(const std::optional<std::filesystem::path>& chosen);
    const std::optional<std::filesystem::path>& chosen() const { return chosen_; }
    void setCompletions(const std::vector<QString>& completions);
    const std::vector<QString>& completions() const { return completions_; }
    void setVoice(const Voice& voice);

    // The proposals shown as chips: those not equal to `name` (canonically equivalent spellings are
    // equal, letter case counts), the first three.
    static std::vector<QString> proposalChips(const std::vector<std::string>& suggestions, const QString& name);
    // Only spaces, tabs and other space separators (a line break is not blank).
    static bool isBlank(const QString& name);
    // Whether "Ablegen" may be used: a folder is chosen, the item is not being filed, the name is
    // not blank.
    bool confirmAllowed() const;

    // The parts, for the panel (focus) and tests.
    NameField* nameField() const { return nameField_; }
    PrimaryButton* primaryButton() const { return primary_; }
    FlowChips* chips() const { return chips_; }
    ElidedLabel* completionsLabel() const { return completionsLabel_; }
    std::vector<FolderRow*> folderRows() const { return rows_; }
    MailChip* mailChip() const { return mailChip_; }
    QToolButton* button(Action action) const;
    QWidget* voiceRow() const { return voiceRow_; }
    QLabel* transcriptLabel() const { return transcript_; }
    QLabel* voiceErrorLabel() const { return voiceError_; }
    Waveform* waveform() const { return waveform_; }
    StatusLine* statusLine() const { return status_; }
    Thumb* thumb() const { return thumb_; }
    // How many of the Ctrl+digit keys choose a folder now.
    int folderKeyCount() const;
    // What Ctrl+n does: chooses folder n (1 to 5) when the card lists it; false when it does not.
    bool pickFolder(int n);

signals:
    // Every change of the name field's text, typed or written.
    void nameChanged(const QString& name);
    // A folder row, a proposal or Ctrl+digit chose this folder.
    void chosenPicked(const std::filesystem::path& folder);
    void confirm();
    void open();
    void finder();
    void mail();
    void copy();
    void discard();
    void mailTo(const QString& address);
    void voice();

private:
    QToolButton* addTool(const QString& symbol, const QString& tip, void (ReviewCardView::*signal)());
    void rebuildFolders(const std::vector<FolderCandidate>& folders);
    void updateSelection();
    void updateChips();
    void updateConfirm();
    void updateVoice();
    void addShortcut(const QKeySequence& keys, const std::function<void()>& action);

    // What of the item is shown.
    std::vector<std::string> suggestions_;
    std::vector<FolderCandidate> folders_;
    ItemStatus itemStatus_ = ItemStatus::queued();
    std::optional<std::filesystem::path> chosen_;
    std::vector<QString> completions_;
    Voice voice_;
    bool voiceShown_ = false;

    Thumb* thumb_;
    NameField* nameField_;
    ElidedLabel* completionsLabel_;
    FlowChips* chips_;
    QWidget* voiceRow_;
    Waveform* waveform_;
    QLabel* transcript_;
    QLabel* voiceError_;
    QLabel* voiceStatus_;
    StatusLine* status_;
    QWidget* folderList_;
    QVBoxLayout* folderLayout_;
    std::vector<FolderRow*> rows_;
    MailChip* mailChip_;
    std::array<QToolButton*, 6> tools_{};
    PrimaryButton* primary_;
    std::array<QShortcut*, kFolderKeys> folderKeys_{};
};

}  // namespace fildor
