#pragma once
// The window that holds the panel. Beside a system tray it is a frameless tool window, 380 wide and
// at most 560 high, placed at the tray icon; it hides when another window becomes active (not while
// a dialog or menu of its own is open), and a tray click just after such a hide leaves it hidden, as
// that click is what took the activation away. Without a tray, or where a window cannot place itself
// (Wayland), it is an ordinary window with its title that hides when closed.

#include <QElapsedTimer>
#include <QRect>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

namespace fildor::ui {

class PanelWindow : public QWidget {
    Q_OBJECT
public:
    enum class Style { besideTray, normalWindow };
    // A tray click this soon after the panel hid by losing activation does not reopen it.
    static constexpr std::chrono::milliseconds kReopenGuard{300};

    // `content` is taken over; its preferred height is asked through `preferredHeight`.
    PanelWindow(QWidget* content, Style style, std::function<int()> preferredHeight, QWidget* parent = nullptr);

    // Beside the tray only where there is one and a window may set its own position: a Wayland
    // compositor places windows itself, so a frameless panel would land where nobody chose and
    // could not be moved.
    static Style styleFor(bool trayAvailable, const QString& platformName);

    Style style() const { return style_; }
    QWidget* content() const { return content_; }

    // The tray click: shows the panel at `anchor` when hidden, hides it when shown.
    void toggle(std::optional<QRect> anchor);
    void showAt(std::optional<QRect> anchor);
    // Height from the content again, keeping the panel at its anchor.
    void fit();

    // Where a panel of `size` goes for an icon at `anchor` (else the top-right corner of `available`).
    static QPoint placement(std::optional<QRect> anchor, QSize size, QRect available);

    // Called with true when the panel becomes the active window and false when it stops being it.
    void setActiveHandler(std::function<void(bool)> handler) { activeHandler_ = std::move(handler); }
    // For tests: the clock of the reopen guard, in milliseconds.
    void setClock(std::function<qint64()> now) { now_ = std::move(now); }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool ownPopupOpen() const;
    void hideForDeactivation();

    QWidget* content_;
    Style style_;
    std::function<int()> preferredHeight_;
    std::function<void(bool)> activeHandler_;
    std::function<qint64()> now_;
    std::optional<QRect> anchor_;
    std::optional<qint64> autoHiddenAt_;
};

}  // namespace fildor::ui
