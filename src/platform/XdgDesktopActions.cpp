#include "platform/XdgDesktopActions.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace fildor {
namespace {

void xdgOpen(const std::filesystem::path& target) {
    // An absolute path never reads as an option; a missing xdg-open leaves nothing to do.
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QString::fromStdString(std::filesystem::absolute(target).string())});
}

}  // namespace

XdgDesktopActions::XdgDesktopActions(QDBusConnection bus) : bus_(std::move(bus)) {}

void XdgDesktopActions::open(const std::filesystem::path& file) { xdgOpen(file); }

void XdgDesktopActions::reveal(const std::filesystem::path& file) {
    const auto absolute = std::filesystem::absolute(file);
    const auto folder = absolute.parent_path();
    if (!bus_.isConnected()) {
        xdgOpen(folder);
        return;
    }
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(absolute.string())).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), &calls_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &calls_,
                     [folder](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (!finished->isError()) return;
                         // A file manager that is slow to answer may still show the file: a second
                         // window would only be in the way.
                         const auto type = finished->error().type();
                         if (type == QDBusError::NoReply || type == QDBusError::Timeout ||
                             type == QDBusError::TimedOut) {
                             return;
                         }
                         xdgOpen(folder);
                     });
}

}  // namespace fildor
