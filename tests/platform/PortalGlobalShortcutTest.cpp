/*
 * Runs the global shortcut against a fake desktop portal on the session bus. The portal answers
 * each request twice: with the request's path as the return value, and with a Response signal sent
 * on that path. What it was asked to bind is kept under a mutex, because the D-Bus slots write it
 * on the portal's thread while the test reads it on its own. The test then sends releases of
 * shortcuts and counts how many reach the handler.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QThread>
#include <atomic>
#include <mutex>

#include "platform/PortalGlobalShortcut.h"
#include "support/QtEventLoop.h"

// One entry of the portal's shortcut list. Named in full wherever QtDBus reads a slot's signature.
namespace portaltest {
struct BoundShortcut {
    QString id;
    QVariantMap options;
};
}  // namespace portaltest

// Has to stand at global scope, and before the type is first used as a metatype by the
// registration in SetUp.
Q_DECLARE_METATYPE(portaltest::BoundShortcut)

namespace portaltest {

// Reads the fields in the order in which the other operator writes them: a structure of a string
// and a map. Both operators sit in the type's own namespace so that QtDBus finds them by argument
// lookup.
inline const QDBusArgument& operator>>(const QDBusArgument& in, BoundShortcut& shortcut) {
    in.beginStructure();
    in >> shortcut.id >> shortcut.options;
    in.endStructure();
    return in;
}
inline QDBusArgument& operator<<(QDBusArgument& out, const BoundShortcut& shortcut) {
    out.beginStructure();
    out << shortcut.id << shortcut.options;
    out.endStructure();
    return out;
}
}  // namespace portaltest

namespace fildor {
namespace {

using namespace std::chrono_literals;
using Result = GlobalShortcut::Result;
using portaltest::BoundShortcut;

// The desktop's side of the interface, as a desktop that grants every request: answers on its own
// connection and thread, as the real portal is another process.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
    uint version() const { return 1; }

    // Returns a copy made under the lock, as the slots may be writing on the other thread.
    QString trigger() {
        std::lock_guard lock(mutex_);
        return trigger_;
    }
    QString session() {
        std::lock_guard lock(mutex_);
        return session_;
    }

public slots:
    // The caller chooses the tokens and can work out both paths beforehand. A caller :1.42 with
    // the handle token abc gets a request path ending in request/1_42/abc.
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString sender = senderPath();
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        {
            std::lock_guard lock(mutex_);
            session_ = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                           .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
        }
        // Stands outside the locked block because session() takes the same mutex, which is not
        // recursive. The signal is sent before the method returns, so a caller that subscribes
        // only after the reply would miss it.
        respond(request, {{QStringLiteral("session_handle"), session()}});
        return QDBusObjectPath(request);
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath&, const QList<portaltest::BoundShortcut>& shortcuts, const QString&,
                                  const QVariantMap& options) {
        {
            std::lock_guard lock(mutex_);
            // Only the first shortcut is recorded, as its id, a colon and the preferred trigger;
            // an empty list leaves the earlier value.
            if (!shortcuts.isEmpty())
                trigger_ = shortcuts.front().id + QLatin1Char(':') +
                           shortcuts.front().options.value(QStringLiteral("preferred_trigger")).toString();
        }
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(senderPath(), options.value(QStringLiteral("handle_token")).toString());
        respond(request, {});
        return QDBusObjectPath(request);
    }

public:
    // Called from the test's thread. It takes session and id as arguments and touches neither
    // guarded field, so it needs no lock and can also send releases that belong to nobody.
    void release(const QString& session, const QString& id) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                 QStringLiteral("Deactivated"));
        // The argument types make up the signal's signature, so the zero timestamp must be an
        // unsigned 64-bit number and the session an object path, not a string.
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
        bus_.send(signal);
    }

private:
    // Turns a unique bus name such as :1.42 into 1_42, the form used in portal paths. It reads the
    // message being handled, so it works only inside a slot called over D-Bus.
    QString senderPath() {
        QString sender = message().service().mid(1);
        return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    }
    void respond(const QString& request, const QVariantMap& results) {
        auto signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Response"));
        // The unsigned 0 is the portal's response code for success.
        signal << 0u << results;
        bus_.send(signal);
    }

    QDBusConnection bus_;
    std::mutex mutex_;
    QString trigger_;
    QString session_;
};

class PortalGlobalShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::coreApplication();
        // The list needs a registration of its own besides its element, or QtDBus could not unpack
        // the argument of BindShortcuts.
        qDBusRegisterMetaType<BoundShortcut>();
        qDBusRegisterMetaType<QList<BoundShortcut>>();
    }
    // Starts the portal on a thread and connection of its own and takes the portal's name.
    void startPortal() {
        thread.start();
        portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")));
        portal = std::make_unique<FakePortal>(*portalBus);
        // Moved before it is registered, so that calls from the bus are delivered on the portal's
        // thread and get answered even while the test's thread is blocked in a call.
        portal->moveToThread(&thread);
        ASSERT_TRUE(portalBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal.get(),
                                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        // The name is taken last: whoever finds the portal by its name also finds the object
        // already in place.
        ASSERT_TRUE(portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    // Also runs when startPortal was never reached, hence the check. The thread is stopped and
    // waited for before the portal is deleted, so no slot can still be running on it.
    void TearDown() override {
        if (portalBus) {
            portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        }
        thread.quit();
        thread.wait();
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    QThread thread;
    std::unique_ptr<QDBusConnection> portalBus;
    std::unique_ptr<FakePortal> portal;
};

// Modifiers are written in capitals with Meta as LOGO, letters and Space in lower case, and F9
// unchanged. A key without a modifier and a sequence of two combinations have no such form and
// give an empty string.
TEST(PortalGlobalShortcut, DescribesTheCombinationAsTheDesktopExpects) {
    EXPECT_EQ(PortalGlobalShortcut::portalTrigger("Ctrl+Alt+A"), QStringLiteral("CTRL+ALT+a"));
    EXPECT_EQ(PortalGlobalShortcut::portalTrigger("Ctrl+Shift+Space"), QStringLiteral("CTRL+SHIFT+space"));
    EXPECT_EQ(PortalGlobalShortcut::portalTrigger("Meta+F9"), QStringLiteral("LOGO+F9"));
    EXPECT_EQ(PortalGlobalShortcut::portalTrigger("A"), QString());
    EXPECT_EQ(PortalGlobalShortcut::portalTrigger("Ctrl+A, Ctrl+B"), QString());
}

// One test both without and with the portal: tests run side by side on one bus, and no other test
// may see this portal.
TEST_F(PortalGlobalShortcutTest, UnsupportedWithoutThePortalElseBindsAndTogglesOnTheReleaseOfItsOwnShortcut) {
    {
        PortalGlobalShortcut absent;
        EXPECT_EQ(absent.setSequence("Ctrl+Alt+A"), Result::Unsupported);
        // The sequence itself is at fault here, and that is reported even though no portal is
        // there either.
        EXPECT_EQ(absent.setSequence("A"), Result::Invalid);
    }
    startPortal();
    PortalGlobalShortcut shortcut;
    int toggles = 0;
    shortcut.setHandler([&] { ++toggles; });
    ASSERT_EQ(shortcut.setSequence("Ctrl+Alt+A"), Result::Registered);
    EXPECT_EQ(shortcut.sequence(), "Ctrl+Alt+A");
    // Waits for the bind request to arrive, since it is handled on another thread, before its
    // content is compared.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !portal->trigger().isEmpty(); }, 5s));
    EXPECT_EQ(portal->trigger(), QStringLiteral("togglePanel:CTRL+ALT+a"));
    EXPECT_EQ(shortcut.session(), portal->session());

    // Two releases that must not count, one with a foreign session and one with a foreign id, go
    // ahead of the right one on the same connection.
    portal->release(QStringLiteral("/org/freedesktop/portal/desktop/session/other/x"), QStringLiteral("togglePanel"));
    portal->release(portal->session(), QStringLiteral("somethingElse"));
    portal->release(portal->session(), QStringLiteral("togglePanel"));
    ASSERT_TRUE(testing::processEventsUntil([&] { return toggles == 1; }, 5s));
    // The condition never holds, so this handles events for the full 100 ms. Had a foreign release
    // been counted, the wait above could have ended early at 1, and the later ones would now raise
    // the count.
    testing::processEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(toggles, 1);
}

}  // namespace
}  // namespace fildor

#include "PortalGlobalShortcutTest.moc"
