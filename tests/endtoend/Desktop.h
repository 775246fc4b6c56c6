#pragma once
// The X display the test shares with the program: keys and clicks through xdotool, the program's
// windows as the X server lists them, and pictures of the whole screen.

#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace fildor::endtoend {

// Runs xdotool; its standard output, or nothing when it failed.
std::optional<QString> xdotool(const QStringList& arguments);
// Sends keys (xdotool's names, e.g. "ctrl+alt+a") to whichever window has the input focus.
bool pressKeys(const QString& keys);

struct XWindow {
    QString id;
    QRect geometry;
};
// Visible windows of the process `pid` whose title is exactly `title`.
std::vector<XWindow> visibleWindows(qint64 pid, const QString& title);
// The window that holds the input focus, when any.
std::optional<QString> focusedWindow();

// Where the tray host shows the icon of process `pid`: its embedded window, when there is one.
std::optional<QRect> trayIcon(qint64 pid);

// Saves the whole screen as `name` (".png" is added) in the screenshot folder; its path.
QString screenshot(const QString& name);

}  // namespace fildor::endtoend
