#pragma once
// The desktop's notification server on the test's session bus: it owns
// "org.freedesktop.Notifications" on a connection of its own and records every Notify call.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace fildor::endtoend {

class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };

    NotificationRecorder();
    ~NotificationRecorder() override;
    bool registered() const { return registered_; }

    const std::vector<Call>& calls() const { return calls_; }
    // The calls with this summary, in the order they came.
    std::vector<Call> withSummary(const QString& summary) const;
    // Calls with this summary that opened a notification of their own (no replacement).
    std::size_t freshCount(const QString& summary) const;

public Q_SLOTS:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QDBusConnection bus_;
    bool registered_ = false;
    std::vector<Call> calls_;
    uint nextId_ = 1;
};

}  // namespace fildor::endtoend
