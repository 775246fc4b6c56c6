/*
 * Shows, sizes and places the window around the panel's content. A tray click enters through
 * toggle, which either hides the window or goes on to showAt, where the anchor is stored and fit
 * picks the screen, the height and the position. Losing activation hides a panel beside the tray
 * and notes the time, which toggle checks so that the same click does not open it again. The
 * stored anchor lets fit be called later, when the content's height changes.
 */
#include "ui/panel/PanelWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "ui/panel/PanelContent.h"

namespace fildor::ui {

namespace {
// Pixels left free between the panel and the icon, or the screen's edges when there is no icon.
constexpr int kGap = 4;

// The frameless panel's 1-px outline, drawn above the content: the content's own backgrounds (the
// scroll area, the cards) reach the window's edges and would paint over an outline drawn beneath.
class Outline final : public QWidget {
public:
    explicit Outline(QWidget* window) : QWidget(window) {
        // The outline covers the whole window, so without this it would take every click meant for
        // the content.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        window->installEventFilter(this);
        setGeometry(window->rect());
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget()) {
            if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
            // A child added later would cover it.
            if (event->type() == QEvent::ChildAdded) raise();
        }
        // It only watches: the window still handles each event itself.
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(parentWidget()->palette().color(QPalette::Mid));
        // A one-pixel pen draws the right and bottom lines at x plus width and y plus height. At a
        // width of 380 the rectangle is cut to 379, so the right line falls on pixel 379, the last
        // one visible.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

PanelWindow::PanelWindow(QWidget* content, Style style, std::function<int()> preferredHeight, QWidget* parent)
    : QWidget(parent), content_(content), style_(style), preferredHeight_(std::move(preferredHeight)) {
    if (style_ == Style::besideTray) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    } else {
        setWindowFlags(Qt::Window);
    }
    setWindowTitle(QStringLiteral("Fildor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    if (style_ == Style::besideTray) new Outline(this);
    setFixedWidth(PanelContent::kWidth);
    setMaximumHeight(PanelContent::kMaxHeight);
    // The lambda holds only a pointer to the timer. Freeing it on destroyed works whether or not
    // setClock has replaced now_ in the meantime.
    QElapsedTimer* clock = new QElapsedTimer;
    clock->start();
    now_ = [clock] { return clock->elapsed(); };
    connect(this, &QObject::destroyed, [clock] { delete clock; });
}

PanelWindow::Style PanelWindow::styleFor(bool trayAvailable, const QString& platformName) {
    const bool placesItself = !platformName.startsWith(QLatin1String("wayland"));
    return trayAvailable && placesItself ? Style::besideTray : Style::normalWindow;
}

void PanelWindow::toggle(std::optional<QRect> anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    // The click that hid the panel by activating the tray arrives here right after: it must not
    // open the panel again.
    if (autoHiddenAt_ && now_() - *autoHiddenAt_ < kReopenGuard.count()) {
        autoHiddenAt_.reset();
        return;
    }
    showAt(anchor);
}

void PanelWindow::showAt(std::optional<QRect> anchor) {
    anchor_ = anchor;
    autoHiddenAt_.reset();
    // Fitted before it is shown, so the panel does not appear at an old place or size first.
    fit();
    show();
    raise();
    activateWindow();
}

void PanelWindow::fit() {
    // A wish of 90 becomes 120 and one of 900 becomes 560; a lower screen cuts it further below.
    const int height = std::clamp(preferredHeight_ ? preferredHeight_() : sizeHint().height(), 120,
                                  PanelContent::kMaxHeight);
    // The icon's screen comes first, then the pointer's, then the primary one; the fixed rectangle
    // stands in when there is no screen at all.
    QScreen* screen = nullptr;
    if (anchor_) screen = QGuiApplication::screenAt(anchor_->center());
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize size(PanelContent::kWidth, std::min(height, available.height()));
    resize(size);
    if (style_ == Style::besideTray) move(placement(anchor_, size, available));
}

// QRect's right() and bottom() name the last pixel inside, hence each + 1. With an area 1920 wide
// starting at 0 and a panel of 380, no anchor gives x = 1919 + 1 - 380 - 4 = 1536. With an anchor
// the panel is centred on the icon, and only when it would pass the right edge does it line up
// with the icon's right side.
QPoint PanelWindow::placement(std::optional<QRect> anchor, QSize size, QRect available) {
    if (!anchor) return {available.right() + 1 - size.width() - kGap, available.top() + kGap};
    // Below an icon in the upper half of the screen, above one in the lower half; its right edge
    // at the icon's, within the screen.
    int x = anchor->center().x() + size.width() / 2 > available.right() ? anchor->right() + 1 - size.width()
                                                                        : anchor->center().x() - size.width() / 2;
    int y = anchor->center().y() < available.center().y() ? anchor->bottom() + 1 + kGap
                                                           : anchor->top() - kGap - size.height();
    // A tray at the left or right edge: beside the icon instead.
    if (anchor->right() < available.left() || anchor->left() > available.right()) {
        x = anchor->left() > available.right() ? anchor->left() - kGap - size.width() : anchor->right() + 1 + kGap;
        y = anchor->center().y() - size.height() / 2;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A panel larger than the area then starts at its left or top edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

// Any open popup or modal window of the application counts. Other windows count only when their
// parent is the panel or a widget inside it.
bool PanelWindow::ownPopupOpen() const {
    for (QWidget* widget : {QApplication::activePopupWidget(), QApplication::activeModalWidget()}) {
        if (widget && widget != this) return true;
    }
    const QWidget* active = QApplication::activeWindow();
    return active && active != this && active->parentWidget() && active->window() != this &&
           isAncestorOf(active->parentWidget());
}

void PanelWindow::hideForDeactivation() {
    if (style_ != Style::besideTray || !isVisible() || ownPopupOpen()) return;
    // Only this way of hiding leaves a time mark; after a hide by click or by closing, the next
    // click opens the panel at once.
    autoHiddenAt_ = now_();
    hide();
}

bool PanelWindow::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
            if (activeHandler_) activeHandler_(true);
            break;
        case QEvent::WindowDeactivate:
            if (activeHandler_) activeHandler_(false);
            // The hide in here sends a Hide event of its own, so the handler can receive false
            // twice in a row and must put up with that.
            hideForDeactivation();
            break;
        case QEvent::Hide:
            if (activeHandler_) activeHandler_(false);
            break;
        default: break;
    }
    return QWidget::event(event);
}

void PanelWindow::closeEvent(QCloseEvent* event) {
    // Closing never ends the program: the panel only hides.
    event->ignore();
    hide();
}

void PanelWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

}  // namespace fildor::ui
