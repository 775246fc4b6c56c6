#pragma once
// The inbox's review cards, one per item in the inbox's order, kept by the item's id. A card is
// built only for what lies in the panel's view or near it, or when it is asked for; every other item
// holds a placeholder of its card's height (as last measured, else the height the cards measured so
// far have). A card far out of view is let go again, unless the person worked in it (it held the
// focus, or it says it holds work of its own), so that typed text, the cursor and the focus stay.
// Cards are placed by hand rather than in a layout, so a thousand items cost a list of heights.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QScrollArea;
class QScrollBar;

namespace fildor::ui {

class InboxCards : public QWidget {
    Q_OBJECT
public:
    using Make = std::function<QWidget*(const QUuid& item)>;

    static constexpr int kSpacing = 16;
    // Height of a card not measured yet while no card has been measured.
    static constexpr int kFirstEstimate = 260;

    explicit InboxCards(Make make, QWidget* parent = nullptr);
    ~InboxCards() override;

    void setItems(const std::vector<QUuid>& items);
    // The items' keys (ids without braces), in order.
    const std::vector<QString>& keys() const { return keys_; }
    bool isEmpty() const { return keys_.empty(); }
    // The card of `key`, built now when it has none; null when the key is not in the inbox.
    QWidget* row(const QString& key);
    // The card of `key` when it is built, else null.
    QWidget* builtCard(const QString& key) const;
    int builtCount() const;
    // Where the card of `key` stands (its placeholder when it is not built); empty when unknown.
    QRect slotRect(const QString& key) const;

    // Builds the cards in the view at once, and those near it one per turn of the event loop (so a
    // scroll step never waits for more than what it shows); lets go of those far from it that hold
    // no work.
    void followView();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    struct Slot {
        QUuid id;
        QString key;
        QPointer<QWidget> card;
        // The card's height when it was last measured; -1 while never measured.
        int height = -1;
        // The focus was inside this card once: it stays built while its item stays.
        bool worked = false;
    };

    QScrollArea* scrollArea() const;
    // The part of this widget the scroll area shows, in this widget's coordinates.
    QRect viewRect() const;
    int layoutWidth() const;
    int heightOf(const Slot& slot) const;
    QWidget* build(Slot& slot);
    void release(Slot& slot);
    bool holdsWork(const Slot& slot) const;
    // The slot at the top of the view and how far into it the view begins, while the view begins
    // inside this list.
    std::optional<std::pair<QString, int>> anchor() const;
    // Measures the built cards and places every slot.
    void relayout();
    // The same, then scrolls so that `keep` stays where the person saw it.
    void relayout(const std::optional<std::pair<QString, int>>& keep);
    void followViewLater();
    // The margin around the view within which cards are built ahead.
    static int aheadMargin(const QRect& view);
    // Builds the unbuilt card nearest to the view within the margin; true when one was built.
    bool buildAhead();
    void noteFocus(QWidget* now);

    Make make_;
    std::vector<Slot> slots_;
    QHash<QString, std::size_t> index_;
    std::vector<QString> keys_;
    std::vector<int> tops_;
    int total_ = 0;
    // The sum and count of the heights measured so far, for the placeholders of unmeasured cards.
    long long measuredSum_ = 0;
    int measuredCount_ = 0;
    QPointer<QScrollBar> followed_;
    QTimer ahead_;
    bool following_ = false;
    bool followPending_ = false;
    bool relayingOut_ = false;
    // The scroll position that keeps the card the person looks at in place, until the scroll
    // range has grown to hold it.
    int wantedScroll_ = -1;
};

}  // namespace fildor::ui
