/*
 * Keeps the system tray entry in step with the inbox state and turns clicks and menu choices into
 * signals. setState stores each new state but calls applyIcon only when the picture would differ.
 */
#include "ui/tray/TrayIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>

namespace fildor::ui {

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent),
      images_(qApp->devicePixelRatio(), QGuiApplication::palette().color(QPalette::WindowText)),
      menu_(std::make_unique<QMenu>()) {
    auto* settings = menu_->addAction(QStringLiteral("Einstellungen…"));
    menu_->addSeparator();
    auto* quit = menu_->addAction(QStringLiteral("Beenden"));
    connect(settings, &QAction::triggered, this, &TrayIcon::settingsRequested);
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    // The tray icon does not own the menu. menu_ is declared before tray_ and is therefore
    // destroyed after it.
    tray_.setContextMenu(menu_.get());
    connect(&tray_, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    applyIcon();
}

TrayIcon::~TrayIcon() { tray_.hide(); }

void TrayIcon::setState(std::optional<double> progress, int count) {
    const MenuBarIcon next{progress, count};
    if (next.looksLike(state_)) {
        // Stored even though nothing is redrawn, so state() returns the exact progress: going from
        // 0.50 to 0.52 keeps the icon but not the old value.
        state_ = next;
        return;
    }
    state_ = next;
    applyIcon();
}

void TrayIcon::applyIcon() {
    const QPalette palette = QGuiApplication::palette();
    tray_.setIcon(QIcon(state_.render(images_, palette.color(QPalette::Highlight),
                                      palette.color(QPalette::HighlightedText))));
    tray_.setToolTip(state_.toolTip());
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A double click arrives as a Trigger followed by DoubleClick: only the Trigger toggles.
    if (reason != QSystemTrayIcon::Trigger) return;
    // Saved before the signal, so that a receiver calling anchor() already gets this click's
    // position.
    lastClick_ = QCursor::pos();
    emit toggleRequested();
}

void TrayIcon::show() { tray_.show(); }
void TrayIcon::hide() { tray_.hide(); }
bool TrayIcon::isVisible() const { return tray_.isVisible(); }
QIcon TrayIcon::icon() const { return tray_.icon(); }
QString TrayIcon::toolTip() const { return tray_.toolTip(); }
QMenu* TrayIcon::contextMenu() const { return menu_.get(); }
QRect TrayIcon::geometry() const { return tray_.geometry(); }

std::optional<QRect> TrayIcon::anchor() const {
    const QRect placed = geometry();
    // An empty rectangle or one at the screen origin is taken as a place the tray has not
    // reported.
    if (placed.isValid() && !placed.isEmpty() && placed.topLeft() != QPoint(0, 0)) return placed;
    // The fallback is a single pixel at the pointer; before the first click there is no anchor at
    // all.
    if (lastClick_) return QRect(*lastClick_, QSize(1, 1));
    return std::nullopt;
}

bool TrayIcon::isSystemTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

}  // namespace fildor::ui
