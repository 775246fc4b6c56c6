#pragma once
// The program's icon in the system tray: shows the inbox's progress and open count, asks for the
// panel on a left click, and offers settings and quitting in its context menu, as Linux trays do.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

#include "ui/tray/MenuBarIcon.h"
#include "ui/tray/StatusIcon.h"

class QMenu;

namespace fildor::ui {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // A new icon is made only when the ring's step or the count changes.
    void setState(std::optional<double> progress, int count);
    MenuBarIcon state() const { return state_; }

    void show();
    void hide();
    bool isVisible() const;
    QIcon icon() const;
    QString toolTip() const;
    QMenu* contextMenu() const;
    // The icon's place on screen; empty until the tray host has placed it.
    QRect geometry() const;
    // Where the panel belongs: the icon's place, else the pointer's position at the last click.
    std::optional<QRect> anchor() const;

    static bool isSystemTrayAvailable();

signals:
    void toggleRequested();
    void settingsRequested();
    void quitRequested();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void applyIcon();

    StatusIcon images_;
    MenuBarIcon state_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon tray_;
    std::optional<QPoint> lastClick_;
};

}  // namespace fildor::ui
