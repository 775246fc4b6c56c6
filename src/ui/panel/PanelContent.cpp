/*
 * Builds the panel from top to bottom (search row, a scrolling column of results, inbox cards and
 * recent filings, then undo banner, message and footer) and shows what its owner sets. User
 * actions leave as signals. The setters for query, hits and answer also keep the state from which
 * updateResults() decides what shows. A change in the column's layout or in the message is
 * announced by heightChanged, and preferredHeight() measures the outcome. The digit shortcut and
 * the passing on of the focus call methods of the cards by name, building cards as they go.
 */
#include "ui/panel/PanelContent.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/common/UiStyle.h"
#include "ui/panel/AnswerCard.h"
#include "ui/panel/DocRow.h"
#include "ui/panel/EmptyInbox.h"
#include "ui/panel/FolderHitRow.h"
#include "ui/panel/KeyedRows.h"
#include "ui/panel/PanelFooter.h"
#include "ui/panel/PanelLook.h"
#include "ui/panel/RecentRow.h"
#include "ui/panel/SearchRow.h"
#include "ui/panel/SectionTitle.h"
#include "ui/panel/StatusDot.h"
#include "ui/panel/UndoBanner.h"
#include "ui/settings/ModePicker.h"

namespace fildor::ui {

namespace {

QLabel* sideLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font(style));
    label->setContentsMargins(16, 0, 16, 0);
    setTextColour(label, colour);
    return label;
}

// Mixes each channel by itself: 0.2 under 1.0 at opacity 0.15 gives 0.2 * 0.85 + 0.15 = 0.32. The
// alpha of both colours is ignored and the result is opaque.
QColor blend(const QColor& base, const QColor& over, double opacity) {
    return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - opacity) + over.redF() * opacity),
                            static_cast<float>(base.greenF() * (1 - opacity) + over.greenF() * opacity),
                            static_cast<float>(base.blueF() * (1 - opacity) + over.blueF() * opacity));
}

QString key(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

PanelContent::PanelContent(DesktopActions& desktop, MailComposer& mail, CardFactory card, QWidget* parent)
    : QWidget(parent), desktop_(desktop), mail_(mail), card_(std::move(card)) {
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);

    search_ = new SearchRow(this);
    whole->addWidget(search_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The column takes the viewport's width, so its labels wrap and only vertical scrolling is
    // left.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    column_ = new QWidget;
    column_->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 12);
    stack->setSpacing(16);

    results_ = new QWidget(column_);
    auto* resultStack = new QVBoxLayout(results_);
    resultStack->setContentsMargins(0, 0, 0, 0);
    resultStack->setSpacing(16);
    answer_ = new AnswerCard(results_);
    hint_ = sideLabel(QString::fromUtf8(kHint), TextStyle::caption, tertiary(appPalette()), results_);
    docsTitle_ = new SectionTitle(QStringLiteral("Dokumente"), results_);
    docRows_ = new KeyedRows(results_);
    foldersTitle_ = new SectionTitle(QStringLiteral("Ordner"), results_);
    folderRows_ = new KeyedRows(results_);
    nothing_ = sideLabel(QString::fromUtf8(kNothingFound), TextStyle::callout, secondary(appPalette()), results_);
    for (QWidget* part : {static_cast<QWidget*>(answer_), static_cast<QWidget*>(hint_), static_cast<QWidget*>(docsTitle_),
                          static_cast<QWidget*>(docRows_), static_cast<QWidget*>(foldersTitle_),
                          static_cast<QWidget*>(folderRows_), static_cast<QWidget*>(nothing_)})
        resultStack->addWidget(part);
    stack->addWidget(results_);

    stack->addWidget(new SectionTitle(QStringLiteral("Eingang"), column_));
    empty_ = new EmptyInbox(column_);
    stack->addWidget(empty_);
    cards_ = new InboxCards(
        [this](const QUuid& item) -> QWidget* {
            // InboxCards gets an empty widget when there is no factory or the factory returns
            // null, so its slot still has something to place.
            QWidget* card = card_ ? card_(item) : nullptr;
            return card ? card : new QWidget;
        },
        column_);
    stack->addWidget(cards_);
    recentTitle_ = new SectionTitle(QStringLiteral("Zuletzt abgelegt"), column_);
    stack->addWidget(recentTitle_);
    recentRows_ = new KeyedRows(column_);
    stack->addWidget(recentRows_);
    // Takes up spare height, so that a short column stays at the top instead of spreading its
    // sections apart.
    stack->addStretch(1);
    // The column was made without a parent; the scroll area owns it from here on. Its layout has
    // to be set before this call, or the column would not show.
    scroll_->setWidget(column_);
    whole->addWidget(scroll_, 1);

    undo_ = new UndoBanner(this);
    whole->addWidget(undo_);
    message_ = new QLabel(this);
    // Shown literally, so a message with characters such as < in it is not taken for markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    // Qualified because inside a member function plain `font` would find QWidget::font().
    message_->setFont(ui::font(TextStyle::callout));
    message_->setContentsMargins(16, 8, 16, 8);
    // A label does not fill its background by default; without this the tinted Window colour set
    // below would not show.
    message_->setAutoFillBackground(true);
    QPalette orange = message_->palette();
    orange.setColor(QPalette::Window, blend(appPalette().color(QPalette::Window), QColor(0xff, 0x95, 0x00), 0.15));
    message_->setPalette(orange);
    whole->addWidget(message_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    QPalette line = divider->palette();
    line.setColor(QPalette::WindowText, quaternary(appPalette()));
    divider->setPalette(line);
    whole->addWidget(divider);
    footer_ = new PanelFooter(this);
    whole->addWidget(footer_);

    connect(search_, &SearchRow::edited, this, &PanelContent::queryEdited);
    connect(search_, &SearchRow::askRequested, this, &PanelContent::askRequested);
    connect(undo_, &UndoBanner::undoRequested, this, &PanelContent::undoRequested);
    connect(empty_, &EmptyInbox::chooseFiles, this, &PanelContent::chooseFiles);
    connect(footer_, &PanelFooter::chooseFiles, this, &PanelContent::chooseFiles);
    connect(footer_, &PanelFooter::settingsRequested, this, &PanelContent::settingsRequested);
    connect(footer_, &PanelFooter::modeChosen, this, &PanelContent::modeChosen);
    column_->installEventFilter(this);

    undo_->hide();
    message_->hide();
    recentTitle_->hide();
    // Starts in the state of an empty inbox without a query. Both calls use widgets made above, so
    // they stay at the end.
    setItems({});
    updateResults();
}

PanelContent::~PanelContent() = default;

void PanelContent::setItems(const std::vector<QUuid>& items) {
    empty_->setVisible(items.empty());
    cards_->setVisible(!items.empty());
    cards_->setItems(items);
}

void PanelContent::setRecent(const std::vector<Filed>& recent) {
    std::vector<QString> keys;
    for (const Filed& filed : recent) keys.push_back(filed.id.toString(QUuid::WithoutBraces));
    // The callbacks hold `recent` by reference: sync() runs them before it returns and keeps
    // neither.
    recentRows_->sync(
        keys,
        [this, &recent](const QString&, int position) {
            return new RecentRow(recent[static_cast<std::size_t>(position)], desktop_);
        },
        [&recent](QWidget* row, const QString&, int position) {
            static_cast<RecentRow*>(row)->setFiled(recent[static_cast<std::size_t>(position)]);
        });
    recentTitle_->setVisible(!recent.empty());
    recentRows_->setVisible(!recent.empty());
}

void PanelContent::setUndoable(const std::optional<Filed>& undoable) {
    if (undoable) undo_->setName(QString::fromStdString(undoable->name));
    undo_->setVisible(undoable.has_value());
}

void PanelContent::setMode(AIMode mode) { footer_->modePicker()->setMode(mode); }

void PanelContent::setQuery(const QString& query) {
    // Stored first, since updateResults() reads it to decide whether the results show.
    query_ = query;
    search_->setText(query);
    updateResults();
}

void PanelContent::setFolderHits(const std::vector<std::filesystem::path>& hits) {
    std::vector<QString> keys;
    for (const auto& hit : hits) keys.push_back(key(hit));
    // No update callback is needed: the key is the path itself, so a kept row was made for the
    // same path.
    folderRows_->sync(keys, [this, &hits](const QString&, int position) {
        return new FolderHitRow(hits[static_cast<std::size_t>(position)], desktop_);
    });
    haveFolderHits_ = !hits.empty();
    updateResults();
}

void PanelContent::setDocHits(const std::vector<DocHit>& hits) {
    std::vector<QString> keys;
    for (const DocHit& hit : hits) keys.push_back(QString::fromStdString(hit.id()));
    docRows_->sync(
        keys,
        [this, &hits](const QString&, int position) {
            return new DocRow(position + 1, hits[static_cast<std::size_t>(position)], desktop_, mail_);
        },
        [&hits](QWidget* row, const QString&, int position) {
            // Numbers start at 1 and are set anew on kept rows, as a hit that was third may now be
            // first.
            static_cast<DocRow*>(row)->setHit(position + 1, hits[static_cast<std::size_t>(position)]);
        });
    haveDocHits_ = !hits.empty();
    updateResults();
}

void PanelContent::setAnswer(const std::optional<QString>& answer, bool answering) {
    answer_->setAnswer(answer, answering);
    // The card also shows while an answer is still awaited: no text with `answering` set shows it,
    // no text without it hides it.
    showAnswer_ = answering || answer.has_value();
    updateResults();
}

void PanelContent::setMessage(const std::optional<QString>& message) {
    // Compared before the label is touched. isVisibleTo() tells whether the line would show along
    // with the panel, so the comparison also holds while the panel itself is hidden.
    const bool changed =
        message_->isVisibleTo(this) != message.has_value() || (message && message_->text() != *message);
    if (message) message_->setText(*message);
    message_->setVisible(message.has_value());
    // A line that appears, goes or wraps differently changes the panel's height.
    if (changed) emit heightChanged();
}

void PanelContent::setStatus(StatusColour status) { footer_->statusDot()->setColour(status); }

void PanelContent::setDropTargeted(bool targeted) { empty_->setDropTargeted(targeted); }

// Shown only while there is a query; a query of spaces counts as one.
void PanelContent::updateResults() {
    const bool query = !query_.isEmpty();
    // Hiding results_ hides its parts with it; their own flags are set all the same, so they are
    // right as soon as a query brings it back.
    results_->setVisible(query);
    answer_->setVisible(showAnswer_);
    // The hint gives way to the answer card, and without document hits it does not show at all.
    hint_->setVisible(!showAnswer_ && haveDocHits_);
    docsTitle_->setVisible(haveDocHits_);
    docRows_->setVisible(haveDocHits_);
    foldersTitle_->setVisible(haveFolderHits_);
    folderRows_->setVisible(haveFolderHits_);
    nothing_->setVisible(!haveDocHits_ && !haveFolderHits_);
}

// Adds up the parts outside the scroll area and the column's full content height. Above kMaxHeight
// the result is capped and the column scrolls. Parts are asked with isVisibleTo(), so the panel
// can be measured before it is shown.
int PanelContent::preferredHeight() const {
    int height = 0;
    for (QWidget* part : {static_cast<QWidget*>(search_), static_cast<QWidget*>(undo_),
                          static_cast<QWidget*>(message_)}) {
        if (part->isVisibleTo(this)) height += part->sizeHint().height();
    }
    // The 1 is the divider's fixed height.
    height += 1 + footer_->sizeHint().height();
    // The width the column is laid out at, so the layout's own cached heights serve here too.
    const int columnWidth = scroll_->isVisible() ? scroll_->viewport()->width()
                                                 : kWidth - (scroll_->verticalScrollBar()->isVisible()
                                                                 ? scroll_->verticalScrollBar()->width()
                                                                 : 0);
    // Wrapped labels grow taller as the column gets narrower, so the height is asked for the
    // actual width where the layout supports it.
    const int columnHeight = column_->layout()->hasHeightForWidth() ? column_->layout()->totalHeightForWidth(columnWidth)
                                                                     : column_->layout()->totalSizeHint().height();
    // Replaces the message's size hint, added in the loop above, by its wrapped height: with a
    // hint of 40 and a wrapped height of 58, 40 + 58 - 40 leaves 58.
    if (message_->isVisibleTo(this)) height += message_->heightForWidth(kWidth) - message_->sizeHint().height();
    return std::min(kMaxHeight, height + columnHeight);
}

// Moves the focus out of the item's card to the next card that accepts it, else to the search
// field. Does nothing unless the focus is in that card, so it has to be called while the card
// still stands. What it notes in passedFrom_ and passedTo_ lets takeFocusBack() reverse the move.
void PanelContent::passFocusOn(const QUuid& item) {
    const QString filed = item.toString(QUuid::WithoutBraces);
    // Only looks the card up: one that is not built cannot hold the focus, so building it would be
    // wasted.
    QWidget* card = cards_->builtCard(filed);
    QWidget* focus = QApplication::focusWidget();
    if (!card || !focus || (focus != card && !card->isAncestorOf(focus))) return;
    const std::vector<QString>& keys = cards_->keys();
    const auto at = std::find(keys.begin(), keys.end(), filed);
    if (at == keys.end()) return;
    const std::size_t start = static_cast<std::size_t>(at - keys.begin());
    passedFrom_ = item;
    // Goes round the list once, leaving out the item itself: with 4 keys and start 2 it asks 3, 0,
    // 1. With a single key the loop does not run and the search field gets the focus.
    for (std::size_t step = 1; step < keys.size(); ++step) {
        QWidget* next = cards_->row(keys[(start + step) % keys.size()]);
        bool took = false;
        // The call fails for a widget without this method, such as the empty one used when the
        // factory gives no card. The direct connection runs it at once, so `took` is set before it
        // is tested.
        if (next && QMetaObject::invokeMethod(next, "takeFocusIfAwaitingFiling", Qt::DirectConnection,
                                              Q_RETURN_ARG(bool, took)) &&
            took) {
            // The card itself picks which of its widgets gets the focus, so the receiver is read
            // back from the application.
            passedTo_ = QApplication::focusWidget();
            cards_->followView();
            return;
        }
    }
    search_->field()->setFocus(Qt::OtherFocusReason);
    passedTo_ = search_->field();
    // Cards built only to be asked leave again when far from the view.
    cards_->followView();
}

// Reverses the last passFocusOn(), if it was for this item. The note is cleared before the focus
// is compared, so it serves one attempt only; a call for another item leaves it in place.
void PanelContent::takeFocusBack(const QUuid& item) {
    if (item != passedFrom_ || !passedTo_) return;
    const QPointer<QWidget> receiver = std::exchange(passedTo_, nullptr);
    passedFrom_ = QUuid();
    // The person has moved on meanwhile: the focus stays where they put it.
    if (QApplication::focusWidget() != receiver) return;
    // Builds the card again if it was let go in the meantime.
    QWidget* card = cards_->row(item.toString(QUuid::WithoutBraces));
    bool took = false;
    if (card)
        QMetaObject::invokeMethod(card, "takeFocusIfAwaitingFiling", Qt::DirectConnection, Q_RETURN_ARG(bool, took));
}

// Offers Ctrl+1 to Ctrl+5 to the cards in inbox order until one reports that it picked a folder.
// The keypad modifier is masked out, so keypad digits count too, while Ctrl+Shift+3 does not
// match.
void PanelContent::keyPressEvent(QKeyEvent* event) {
    const int digit = event->key() - Qt::Key_0;
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && digit >= 1 && digit <= 5) {
        for (const QString& key : cards_->keys()) {
            bool picked = false;
            // Builds the card if needed, so the shortcut also reaches items outside the view.
            QWidget* card = cards_->row(key);
            if (card && QMetaObject::invokeMethod(card, "pickFolder", Qt::DirectConnection, Q_RETURN_ARG(bool, picked),
                                                  Q_ARG(int, digit)) &&
                picked) {
                event->accept();
                cards_->followView();
                return;
            }
        }
        // No card took the digit, yet each was built to be asked; this lets the distant ones
        // without work go.
        cards_->followView();
    }
    // The base class ignores the key, so it travels on to the parent widget.
    QWidget::keyPressEvent(event);
}

// Only listens: the base class returns false, so the column still handles its own layout request.
// Such a request arrives when something in the column changes its size hint or visibility. The
// message line lies outside the column, which is why setMessage() emits heightChanged itself.
bool PanelContent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == column_ && event->type() == QEvent::LayoutRequest) {
        emit heightChanged();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace fildor::ui
