/*
 * Drives and observes the X display by running xdotool as a child process and reading what it
 * prints. Window queries go through one search, which turns each id it finds into an id with a
 * rectangle; the window and tray functions differ in the criteria they pass and how they filter
 * the result. Nothing is cached, so each call sees the display as it is then.
 */
#include "endtoend/Desktop.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

namespace fildor::endtoend {

std::optional<QString> xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // A tool that cannot start, runs past 10 seconds, crashes or exits non-zero gives nullopt;
    // empty output from a successful run is still a value.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool pressKeys(const QString& keys) {
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}).has_value();
}

namespace {

std::optional<QRect> geometryOf(const QString& id) {
    const auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    if (!shell) return std::nullopt;
    QRect rect;
    // Moving keeps the size and setting the size keeps the corner, so the lines may come in any
    // order: X=10 and WIDTH=24 give left 10, width 24. Other keys are ignored.
    for (const QString& line : shell->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto parts = line.split(QLatin1Char('='));
        if (parts.size() != 2) continue;
        const int value = parts[1].toInt();
        if (parts[0] == QLatin1String("X")) rect.moveLeft(value);
        if (parts[0] == QLatin1String("Y")) rect.moveTop(value);
        if (parts[0] == QLatin1String("WIDTH")) rect.setWidth(value);
        if (parts[0] == QLatin1String("HEIGHT")) rect.setHeight(value);
    }
    return rect;
}

std::vector<XWindow> search(const QStringList& criteria) {
    std::vector<XWindow> found;
    const auto ids = xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + criteria);
    if (!ids) return found;
    for (const QString& id : ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A window that closes between the search and this query has no geometry and is dropped.
        if (const auto geometry = geometryOf(id)) found.push_back({id, *geometry});
    }
    return found;
}

}  // namespace

std::vector<XWindow> visibleWindows(qint64 pid, const QString& title) {
    // The title becomes part of a regular expression, so ".*" matches any title.
    return search({QStringLiteral("--pid"), QString::number(pid), QStringLiteral("--name"),
                   QStringLiteral("^%1$").arg(title)});
}

std::optional<QString> focusedWindow() {
    const auto id = xdotool({QStringLiteral("getwindowfocus"), QStringLiteral("-f")});
    if (!id) return std::nullopt;
    // The trailing newline has to go, or the id would never equal an XWindow::id.
    return id->trimmed();
}

std::optional<QRect> trayIcon(qint64 pid) {
    // The icon is a small window of the program's that the tray host has taken in.
    for (const XWindow& window : search({QStringLiteral("--pid"), QString::number(pid), QStringLiteral(".*")})) {
        const QRect& g = window.geometry;
        // Size and height on the screen pick out the icon: 22x22 at y 4 passes, a menu 120 wide
        // does not.
        if (g.width() >= 8 && g.width() <= 64 && g.height() >= 8 && g.height() <= 64 && g.top() < 64) return g;
    }
    return std::nullopt;
}

QString screenshot(const QString& name) {
    QDir().mkpath(QStringLiteral(FILDOR_SCREENSHOT_DIR));
    const QString path = QStringLiteral(FILDOR_SCREENSHOT_DIR "/%1.png").arg(name);
    QScreen* screen = QGuiApplication::primaryScreen();
    // An empty path reports a missing screen or a failed save.
    if (!screen || !screen->grabWindow(0).save(path)) return {};
    return path;
}

}  // namespace fildor::endtoend
