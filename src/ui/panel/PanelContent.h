#pragma once
// The panel's layout: the search row; a scrolling column with the results (answer or hint,
// documents, folders, "Nichts gefunden."), the inbox (a card per item, or the empty drop area) and
// the recent filings; the undo banner, the message line and the footer. It only shows what it is
// given and reports what the user does; rows and cards are kept by id and updated in place.

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "ai/AIMode.h"
#include "app/DesktopActions.h"
#include "app/Filed.h"
#include "app/MailComposer.h"
#include "core/DocSearch.h"
#include "ui/panel/InboxCards.h"
#include "ui/panel/StatusDot.h"

class QLabel;
class QScrollArea;

namespace fildor::ui {

class AnswerCard;
class EmptyInbox;
class KeyedRows;
class PanelFooter;
class SearchRow;
class SectionTitle;
class UndoBanner;

class PanelContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kMaxHeight = 560;
    static constexpr const char* kHint = "\u21A9 fragt die KI \u2013 nur mit diesen Dokumenten als Quellen";
    static constexpr const char* kNothingFound = "Nichts gefunden.";

    // Makes the review card of one inbox item, when the item comes near the view or its card is
    // asked for; a card far out of view that holds no work of the person is let go again.
    using CardFactory = std::function<QWidget*(const QUuid& item)>;

    PanelContent(DesktopActions& desktop, MailComposer& mail, CardFactory card, QWidget* parent = nullptr);
    ~PanelContent() override;

    void setItems(const std::vector<QUuid>& items);
    void setRecent(const std::vector<Filed>& recent);
    void setUndoable(const std::optional<Filed>& undoable);
    void setMode(AIMode mode);
    void setQuery(const QString& query);
    void setFolderHits(const std::vector<std::filesystem::path>& hits);
    void setDocHits(const std::vector<DocHit>& hits);
    void setAnswer(const std::optional<QString>& answer, bool answering);
    void setMessage(const std::optional<QString>& message);
    void setStatus(StatusColour status);
    void setDropTargeted(bool targeted);

    // The height the content wants at the panel's width, at most kMaxHeight.
    int preferredHeight() const;

    SearchRow* searchRow() const { return search_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* resultsBlock() const { return results_; }
    AnswerCard* answerCard() const { return answer_; }
    QLabel* hint() const { return hint_; }
    SectionTitle* documentsTitle() const { return docsTitle_; }
    KeyedRows* documentRows() const { return docRows_; }
    SectionTitle* foldersTitle() const { return foldersTitle_; }
    KeyedRows* folderRows() const { return folderRows_; }
    QLabel* nothingFound() const { return nothing_; }
    EmptyInbox* emptyInbox() const { return empty_; }
    InboxCards* cards() const { return cards_; }
    SectionTitle* recentTitle() const { return recentTitle_; }
    KeyedRows* recentRows() const { return recentRows_; }
    UndoBanner* undoBanner() const { return undo_; }
    QLabel* messageLine() const { return message_; }
    PanelFooter* footer() const { return footer_; }

    // The card of `item` started filing: when it holds the focus, the next card awaiting filing
    // takes it (in the inbox's order, from the one after), else the search field, so that a person
    // files card after card with the keys alone.
    void passFocusOn(const QUuid& item);
    // The filing of `item` failed: when the focus is still where that card passed it, the card
    // takes it back, so that Return files it again.
    void takeFocusBack(const QUuid& item);

signals:
    void queryEdited(const QString& text);
    void askRequested();
    void undoRequested();
    void chooseFiles();
    void settingsRequested();
    void modeChosen(fildor::AIMode mode);
    // The wanted height changed (rows came or went, a text wrapped anew).
    void heightChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Ctrl+1…5 outside any card (the search field has the focus when the panel opens): the first
    // card that can take the folder chooses it and takes the focus, so Return then files it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateResults();

    DesktopActions& desktop_;
    MailComposer& mail_;
    CardFactory card_;
    QString query_;
    bool haveDocHits_ = false;
    bool haveFolderHits_ = false;
    bool showAnswer_ = false;

    SearchRow* search_;
    QScrollArea* scroll_;
    QWidget* column_;
    QWidget* results_;
    AnswerCard* answer_;
    QLabel* hint_;
    SectionTitle* docsTitle_;
    KeyedRows* docRows_;
    SectionTitle* foldersTitle_;
    KeyedRows* folderRows_;
    QLabel* nothing_;
    EmptyInbox* empty_;
    InboxCards* cards_;
    // The card that passed the focus on last, and the widget that took it.
    QUuid passedFrom_;
    QPointer<QWidget> passedTo_;
    SectionTitle* recentTitle_;
    KeyedRows* recentRows_;
    UndoBanner* undo_;
    QLabel* message_;
    PanelFooter* footer_;
};

}  // namespace fildor::ui
