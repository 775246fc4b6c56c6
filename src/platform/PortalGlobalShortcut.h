#pragma once
// The global shortcut on Wayland desktops: the desktop portal's GlobalShortcuts interface. The
// desktop binds the combination (it may ask the user first) and reports its release, on which the
// handler runs on the main thread. Create and use it on the main thread.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "app/GlobalShortcut.h"

namespace fildor {

class PortalGlobalShortcut final : public QObject, public GlobalShortcut {
    Q_OBJECT
public:
    static constexpr const char* kShortcutId = "togglePanel";

    explicit PortalGlobalShortcut(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    // Whether the desktop offers the interface at all (asks the bus once, at most 1 s).
    static bool isOffered(const QDBusConnection& bus);
    // The combination in the form of the desktop's shortcut descriptions, e.g. "CTRL+ALT+a".
    static QString portalTrigger(const std::string& portableText);

    // Registered means the binding was asked for: the desktop may still let the user change or
    // refuse it, which only it shows.
    Result setSequence(const std::string& portableText) override;
    std::string sequence() const override { return sequence_; }
    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    // The session the desktop granted, once it has answered; empty before.
    QString session() const { return session_; }

private Q_SLOTS:
    void onSessionCreated(uint response, const QVariantMap& results);
    void onBound(uint response, const QVariantMap& results);
    void onDeactivated(const QDBusMessage& message);

private:
    QString requestPath(const QString& token) const;
    bool call(const QString& method, const QList<QVariant>& arguments, const QString& token, const char* slot);
    void closeSession();
    void bind();

    QDBusConnection bus_;
    std::optional<bool> offered_;
    QString trigger_;
    QString session_;
    std::string sequence_;
    Handler handler_;
    int requests_ = 0;
    QString pendingRequest_;
    const char* pendingSlot_ = nullptr;
};

}  // namespace fildor
