/*
 * Stands in for the desktop's notification service and keeps what the program sends, so that tests
 * can count and inspect it. Calls arrive over D-Bus in Notify, which appends them to the list that
 * withSummary and freshCount search.
 */
#include "endtoend/NotificationRecorder.h"

namespace fildor::endtoend {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kConnection = QStringLiteral("endtoend-notifications");
}  // namespace

NotificationRecorder::NotificationRecorder()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection)) {
    // The object is exported before the service name is claimed, so a client that sees the name
    // finds something to call.
    bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
    registered_ = bus_.isConnected() && bus_.registerService(kService);
}

NotificationRecorder::~NotificationRecorder() {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(kConnection);
}

std::vector<NotificationRecorder::Call> NotificationRecorder::withSummary(const QString& summary) const {
    std::vector<Call> found;
    for (const Call& call : calls_) {
        if (call.summary == summary) found.push_back(call);
    }
    return found;
}

std::size_t NotificationRecorder::freshCount(const QString& summary) const {
    std::size_t count = 0;
    for (const Call& call : calls_) count += call.summary == summary && call.replaces == 0;
    return count;
}

uint NotificationRecorder::Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                                  const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    // A replacement keeps the id it names, while a fresh call takes the next one. Two fresh calls
    // get 1 and 2; one replacing 1 returns 1 and leaves nextId_ at 3. Counting starts at 1 because
    // 0 means "replaces nothing".
    const uint id = replaces ? replaces : nextId_++;
    calls_.push_back({app, replaces, summary, body, actions, hints, id});
    return id;
}

QStringList NotificationRecorder::GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

void NotificationRecorder::CloseNotification(uint) {}

QString NotificationRecorder::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("Fildor tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("endtoend");
}

}  // namespace fildor::endtoend
