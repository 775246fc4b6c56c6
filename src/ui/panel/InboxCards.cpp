/*
 * Stands for a whole column of cards while building only those near the view. Each item has a
 * slot; one not yet measured counts with an estimated height, and one without a card is painted as
 * a plate. setItems() replaces the slots, relayout() turns heights into tops_, and followView()
 * builds what is visible, releases what is far off and starts the timer that builds the
 * surroundings. As measured heights replace estimates, relayout() also corrects the scroll
 * position so the visible content stays put. slots_, index_ and tops_ must describe the same list.
 */
#include "ui/panel/InboxCards.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <optional>
#include <utility>

#include "ui/common/UiStyle.h"

namespace fildor::ui {

namespace {

constexpr int kPlateMargin = 16;
constexpr qreal kPlateRadius = 12;

// Prefers the height for the given width, as wrapped text needs, and never goes below the card's
// minimum or zero.
int measure(QWidget* card, int width) {
    const int wanted = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
    return std::max({0, wanted, card->minimumSizeHint().height()});
}

}  // namespace

InboxCards::InboxCards(Make make, QWidget* parent) : QWidget(parent), make_(std::move(make)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A card that took the focus once holds the person's work (text, cursor): it is kept.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { noteFocus(now); });
    // With an interval of 0 one card is built per turn of the event loop, so input and painting
    // get their turn in between. The timer restarts only while buildAhead() still built something.
    ahead_.setSingleShot(true);
    ahead_.setInterval(0);
    connect(&ahead_, &QTimer::timeout, this, [this] {
        if (buildAhead()) ahead_.start();
    });
}

InboxCards::~InboxCards() = default;

// Builds the new list beside the old one. With A, B, C shown and C, D, C given, C keeps its card
// and height, D arrives without a card, the second C is skipped, and A and B are released.
void InboxCards::setItems(const std::vector<QUuid>& items) {
    // Taken before anything changes, as it pairs old positions with old keys.
    const auto keep = anchor();
    std::vector<Slot> next;
    next.reserve(items.size());
    QHash<QString, std::size_t> nextIndex;
    nextIndex.reserve(static_cast<qsizetype>(items.size()));
    std::vector<bool> stays(slots_.size(), false);
    for (const QUuid& id : items) {
        QString key = id.toString(QUuid::WithoutBraces);
        if (nextIndex.contains(key)) continue;  // an item shows once
        if (const auto found = index_.constFind(key); found != index_.cend()) {
            stays[*found] = true;
            next.push_back(slots_[*found]);
        } else {
            Slot arrived;
            arrived.id = id;
            arrived.key = key;
            next.push_back(std::move(arrived));
        }
        nextIndex.insert(key, next.size() - 1);
    }
    // The cards of items that left go with them.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (stays[i]) continue;
        Slot& gone = slots_[i];
        // A negative height means never measured. Measured ones leave the sum and the count
        // together, or the mean would still include cards that are gone.
        if (gone.height >= 0) {
            measuredSum_ -= gone.height;
            --measuredCount_;
        }
        if (gone.card) release(gone);
    }
    slots_ = std::move(next);
    index_ = std::move(nextIndex);
    keys_.clear();
    keys_.reserve(slots_.size());
    for (const Slot& slot : slots_) keys_.push_back(slot.key);
    // The old positions no longer fit. Until relayout() refills the list, its size differs from
    // that of a non-empty slots_, which anchor(), buildAhead() and paintEvent() check for.
    tops_.clear();
    relayout(keep);
    followView();
}

// Builds the card on demand, even far from the view. A later followView() may release it again if
// it holds no work, so the pointer should not be kept.
QWidget* InboxCards::row(const QString& key) {
    const auto found = index_.constFind(key);
    if (found == index_.cend()) return nullptr;
    Slot& slot = slots_[*found];
    if (slot.card) return slot.card;
    QWidget* card = build(slot);
    relayout();
    return card;
}

QWidget* InboxCards::builtCard(const QString& key) const {
    const auto found = index_.constFind(key);
    return found == index_.cend() ? nullptr : slots_[*found].card.data();
}

int InboxCards::builtCount() const {
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.card; }));
}

QRect InboxCards::slotRect(const QString& key) const {
    const auto found = index_.constFind(key);
    if (found == index_.cend() || *found >= tops_.size()) return {};
    return {0, tops_[*found], width(), heightOf(slots_[*found])};
}

QScrollArea* InboxCards::scrollArea() const {
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    }
    return nullptr;
}

// The visible part in this widget's own coordinates: its top is positive once the column has
// scrolled past this widget's start and negative while other content lies above. Without a scroll
// area the whole widget counts as visible.
QRect InboxCards::viewRect() const {
    QScrollArea* area = scrollArea();
    if (!area) return rect();
    const QWidget* viewport = area->viewport();
    return {mapFrom(viewport, QPoint(0, 0)), viewport->size()};
}

int InboxCards::layoutWidth() const {
    // Until the column has placed this widget its width is Qt's default, not the panel's.
    if (testAttribute(Qt::WA_Resized)) return width();
    if (QScrollArea* area = scrollArea()) return area->viewport()->width();
    return width();
}

// Measured cards of 100, 120 and 140 give unmeasured ones 120. A released card keeps its measured
// height, so letting it go moves nothing.
int InboxCards::heightOf(const Slot& slot) const {
    if (slot.height >= 0) return slot.height;
    return measuredCount_ > 0 ? static_cast<int>(measuredSum_ / measuredCount_) : kFirstEstimate;
}

QWidget* InboxCards::build(Slot& slot) {
    QWidget* card = make_ ? make_(slot.id) : nullptr;
    // An empty widget takes the place of a missing card, so the slot counts as built and is not
    // tried again on every pass.
    if (!card) card = new QWidget;
    card->setParent(this);
    slot.card = card;
    // A child added to a visible parent stays hidden until it is shown.
    card->show();
    return card;
}

// The slot forgets the card first, so loops over the slots no longer meet it. Deletion waits for
// the event loop, because an event of that card may still be under way.
void InboxCards::release(Slot& slot) {
    QWidget* card = slot.card;
    slot.card = nullptr;
    card->hide();
    card->deleteLater();
}

// Expects a slot with a card.
bool InboxCards::holdsWork(const Slot& slot) const {
    if (slot.worked) return true;
    // The window's focus widget, also while another window is active.
    QWidget* focus = window()->focusWidget();
    if (focus && (focus == slot.card || slot.card->isAncestorOf(focus))) return true;
    bool held = false;
    // Asks the card by method name, so no common base class is needed. If the card has no such
    // invokable method the call fails and held stays false.
    QMetaObject::invokeMethod(slot.card, "holdsWork", Qt::DirectConnection, Q_RETURN_ARG(bool, held));
    return held;
}

// Climbs from the focused widget to the direct child of this one; focus elsewhere ends at null.
// The mark stays in the slot and survives setItems() as long as the item does.
void InboxCards::noteFocus(QWidget* now) {
    QWidget* card = now;
    while (card && card->parentWidget() != this) card = card->parentWidget();
    if (!card) return;
    for (Slot& slot : slots_) {
        if (slot.card == card) {
            slot.worked = true;
            return;
        }
    }
}

// Names the card at the view's top edge and how far the edge lies inside it. With tops 0, 110, 220
// and the view at 150, the search stops at 220, one step back is 110, and the offset is 40.
std::optional<std::pair<QString, int>> InboxCards::anchor() const {
    if (!scrollArea() || tops_.size() != slots_.size() || tops_.empty()) return std::nullopt;
    const QRect view = viewRect();
    // At or above the first card there is nothing higher up whose height could shift the view. It
    // also ensures that the search below ends past the first entry, so taking 1 off is valid.
    if (view.top() <= 0) return std::nullopt;
    const auto after = std::upper_bound(tops_.begin(), tops_.end(), view.top());
    const std::size_t at = static_cast<std::size_t>(after - tops_.begin()) - 1;
    return std::make_pair(slots_[at].key, view.top() - tops_[at]);
}

void InboxCards::relayout() { relayout(anchor()); }

void InboxCards::relayout(const std::optional<std::pair<QString, int>>& keep) {
    // A call arriving while cards are being measured and placed must not change the sums and
    // positions midway.
    if (relayingOut_) return;
    relayingOut_ = true;
    const int width = layoutWidth();
    // Measured first: the placeholders take the measured cards' mean.
    for (Slot& slot : slots_) {
        if (!slot.card) continue;
        const int height = measure(slot.card, width);
        if (slot.height < 0) {
            ++measuredCount_;
            measuredSum_ += height;
        } else {
            // Only the difference goes in: a card growing from 100 to 130 adds 30, and the count
            // stays.
            measuredSum_ += height - slot.height;
        }
        slot.height = height;
    }
    tops_.resize(slots_.size());
    int y = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        tops_[i] = y;
        y += heightOf(slots_[i]) + kSpacing;
    }
    // Spacing lies between cards only, so the one after the last is taken off.
    const int total = slots_.empty() ? 0 : y - kSpacing;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (QWidget* card = slots_[i].card) {
            const QRect place(0, tops_[i], width, slots_[i].height);
            if (card->geometry() != place) card->setGeometry(place);
        }
    }
    // The column is asked for a new layout only when the total height really changed.
    if (total != total_) {
        total_ = total;
        updateGeometry();
    }
    update();
    relayingOut_ = false;
    // A card above the view measured anew moves what the person sees: scroll by as much.
    if (!keep) return;
    const auto found = index_.constFind(keep->first);
    if (found == index_.cend()) return;
    // If the anchor was 40 into a card at 110 and that card now starts at 135, the view should
    // start at 175. It is still at 150, so the bar moves by 25.
    const int delta = tops_[*found] + keep->second - viewRect().top();
    if (delta == 0) return;
    // The scroll area exists here, because anchor() returns a value only when it found one.
    QScrollBar* bar = scrollArea()->verticalScrollBar();
    // The bar limits a value to its range, which may grow only at the column's next layout. A
    // target not reached is kept for the rangeChanged handler; -1 means none is waiting.
    wantedScroll_ = bar->value() + delta;
    bar->setValue(wantedScroll_);
    if (bar->value() == wantedScroll_) wantedScroll_ = -1;
}

void InboxCards::followView() {
    // relayout() below can move the scroll bar, whose signal leads back here. Such a nested call
    // is queued instead of being run inside the loops.
    if (following_) {
        followViewLater();
        return;
    }
    if (!isVisible() || slots_.empty()) return;
    following_ = true;
    // followed_ remembers the bar, so its signals are connected once and not on every call.
    if (QScrollArea* area = scrollArea(); area && followed_ != area->verticalScrollBar()) {
        QScrollBar* bar = area->verticalScrollBar();
        followed_ = bar;
        connect(bar, &QScrollBar::valueChanged, this, &InboxCards::followView);
        // Once, at the column's next layout: a later change of the range is the person's.
        connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
            if (wantedScroll_ < 0) return;
            bar->setValue(std::exchange(wantedScroll_, -1));
        });
    }
    // What the view shows is built now; at most a few passes, as measured cards move the rest.
    for (int pass = 0; pass < 3; ++pass) {
        // Read again on each pass, since relayout() may have scrolled.
        const QRect view = viewRect();
        bool built = false;
        // Finds the first card starting below the view's top and steps back one, as the card
        // before it may reach into the view.
        auto from = std::upper_bound(tops_.begin(), tops_.end(), view.top());
        if (from != tops_.begin()) --from;
        for (std::size_t i = static_cast<std::size_t>(from - tops_.begin());
             i < slots_.size() && tops_[i] <= view.bottom(); ++i) {
            if (slots_[i].card) continue;
            build(slots_[i]);
            built = true;
        }
        if (!built) break;
        relayout();
    }
    // Far from the view (beyond twice the margin) a card that holds no work goes.
    const QRect view = viewRect();
    const int margin = aheadMargin(view);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (!slot.card) continue;
        const int top = tops_[i];
        const int bottom = top + heightOf(slot);
        // In a view 600 high, cards are built up to 600 away and released beyond 1200. The gap
        // keeps small scrolls from building and dropping the same card in turn.
        if (bottom >= view.top() - 2 * margin && top <= view.bottom() + 2 * margin) continue;
        if (!holdsWork(slot)) release(slot);
    }
    ahead_.start();
    following_ = false;
}

// At least 200, so a very low view still gets neighbours built in advance.
int InboxCards::aheadMargin(const QRect& view) { return std::max(view.height(), 200); }

// Builds the one missing card nearest to the view within the margin and reports whether it did;
// false stops the timer.
bool InboxCards::buildAhead() {
    if (!isVisible() || tops_.size() != slots_.size()) return false;
    const QRect view = viewRect();
    const int margin = aheadMargin(view);
    auto from = std::upper_bound(tops_.begin(), tops_.end(), view.top() - margin);
    if (from != tops_.begin()) --from;
    std::optional<std::size_t> nearest;
    int nearestDistance = 0;
    for (std::size_t i = static_cast<std::size_t>(from - tops_.begin());
         i < slots_.size() && tops_[i] <= view.bottom() + margin; ++i) {
        if (slots_[i].card) continue;
        const int top = tops_[i];
        const int bottom = top + heightOf(slots_[i]);
        // Cards above are measured from their bottom, those below from their top, and a card
        // touching the view counts as 0.
        const int distance = bottom < view.top() ? view.top() - bottom : std::max(0, top - view.bottom());
        if (!nearest || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    if (!nearest) return false;
    build(slots_[*nearest]);
    relayout();
    return true;
}

// Several requests in one turn of the event loop become one call. The flag is cleared before
// followView() runs, so a request made during it can be queued again.
void InboxCards::followViewLater() {
    if (followPending_) return;
    followPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            followPending_ = false;
            followView();
        },
        Qt::QueuedConnection);
}

QSize InboxCards::sizeHint() const { return {0, total_}; }
QSize InboxCards::minimumSizeHint() const { return {0, total_}; }

// No layout manages the cards, so the request Qt posts when a child's size hint changes is
// answered here.
bool InboxCards::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // A card changed its wanted height.
        relayout();
        followView();
        return true;
    }
    return QWidget::event(event);
}

void InboxCards::paintEvent(QPaintEvent* event) {
    // An item without its card yet shows the card's plate at the card's height.
    if (tops_.size() != slots_.size()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor plate = withOpacity(palette().color(QPalette::Window).lighter(104), 0.6);
    const QRect dirty = event->rect();
    // Only the slots that touch the area to be repainted are visited.
    auto at = std::upper_bound(tops_.begin(), tops_.end(), dirty.top());
    if (at != tops_.begin()) --at;
    for (std::size_t i = static_cast<std::size_t>(at - tops_.begin()); i < slots_.size() && tops_[i] <= dirty.bottom();
         ++i) {
        if (slots_[i].card) continue;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(kPlateMargin, tops_[i], width() - 2 * kPlateMargin, heightOf(slots_[i])),
                             kPlateRadius, kPlateRadius);
        painter.fillPath(shape, plate);
    }
}

void InboxCards::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followView();
    // The column places this widget anew once it is shown: follow from there too.
    followViewLater();
}

void InboxCards::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Card heights depend on the width, so they are measured at once. Following the view is queued
    // and merges with a move arriving at the same time.
    relayout();
    followViewLater();
}

// A move within the column changes what is visible without the scroll bar changing.
void InboxCards::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    followViewLater();
}

}  // namespace fildor::ui
