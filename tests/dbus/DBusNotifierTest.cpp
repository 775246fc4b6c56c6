/*
 * Runs a DBusNotifier against a fake notification server on the session bus and checks both
 * directions: what the notifier posts, and which answers reach its response handler. The server
 * holds a bus connection of its own, so calls and signals cross the bus as they would between two
 * programs. Its slots run in the test's thread, which is why a test has to spin the event loop
 * before it looks at the recorded calls or responses. The usual order is server, setup(), post,
 * spin, compare; the last test starts without a server on purpose.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "EventLoop.h"
#include "platform/DBusNotifier.h"

namespace fildor {
namespace {

using testing::spinFor;
using testing::spinUntil;
using namespace std::chrono_literals;

// connectToBus() hands back the existing connection when a name is already in use, so the counter
// keeps names apart. It is shared by all roles: a server made first is fake-notifications-1 and an
// impostor after it is impostor-2. Without it, two users of one role would share a connection and
// look like one sender.
QDBusConnection newConnection(const char* role) {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("%1-%2").arg(QString::fromLatin1(role)).arg(++counter);
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

// The desktop's notification server, as far as the notifier uses it: records every Notify, hands
// out ids, announces the given capabilities, and sends ActionInvoked and NotificationClosed from
// the service's own connection.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One received Notify. The id is not an argument of the call but the answer the server gave,
    // kept here so that a test can send signals for this notification later.
    struct Call {
        QString app;
        uint replaces = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };
    std::vector<Call> calls;

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")})
        : capabilities_(std::move(capabilities)), bus_(newConnection("fake-notifications")) {
        // The object goes on the bus before the service name, so whoever sees the name appear
        // finds something to call. ExportAllSlots exports the public slots only; invoke() and
        // close() stay local controls for the test.
        bus_.registerObject(DBusNotifier::kPath, this, QDBusConnection::ExportAllSlots);
        // Fails when another program already owns the name, for instance a real desktop's server.
        // Tests assert registered() first, so they stop at once instead of waiting for calls that
        // go elsewhere.
        registered_ = bus_.registerService(DBusNotifier::kService);
    }
    ~FakeNotificationServer() override {
        // The name is given up explicitly because disconnectFromBus() closes nothing while bus_
        // still refers to the connection. The next server in the same test needs the name free.
        bus_.unregisterService(DBusNotifier::kService);
        bus_.unregisterObject(DBusNotifier::kPath);
        QDBusConnection::disconnectFromBus(bus_.name());
    }
    bool registered() const { return registered_; }

    void invoke(uint id, const QString& action) { send("ActionInvoked", {id, action}); }
    // The literal is unsigned because the type of each QVariant decides the signature of the
    // signal; a plain 2 would be sent as a signed integer.
    void close(uint id) { send("NotificationClosed", {id, 2u}); }

public Q_SLOTS:
    // A replacement keeps its id, and a new notification takes the next one: two calls with
    // replaces 0 get 41 and 42, and a third with replaces 41 gets 41 again. The unnamed int is not
    // recorded, but has to stay for the slot to match the caller's signature.
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        const uint id = replaces ? replaces : nextId_++;
        calls.push_back({app, replaces, icon, summary, body, actions, hints, id});
        return id;
    }
    QStringList GetCapabilities() { return capabilities_; }

private:
    // Sending through bus_ makes the bus mark the signal with the connection that owns the service
    // name. The impostor test relies on that being the one difference from a forged signal.
    void send(const char* name, const QVariantList& arguments) {
        auto signal = QDBusMessage::createSignal(DBusNotifier::kPath, DBusNotifier::kInterface, QString::fromLatin1(name));
        signal.setArguments(arguments);
        bus_.send(signal);
    }

    QStringList capabilities_;
    QDBusConnection bus_;
    bool registered_ = false;
    uint nextId_ = 41;
};

class DBusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::application();
        // Skipping in SetUp() also keeps the test body from running, so a machine without a
        // session bus reports skipped tests rather than failures.
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no D-Bus session bus";
        notifier.setResponseHandler([this](const Notifier::Response& response) { responses.push_back(response); });
    }

    // Finds a call by its text, for tests that do not rely on the order of arrival. The first
    // match wins, and null means that no such call came in.
    const FakeNotificationServer::Call* callWithBody(const FakeNotificationServer& server, const QString& body) {
        for (const auto& call : server.calls) {
            if (call.body == body) return &call;
        }
        return nullptr;
    }

    // The application object exists before the notifier touches the bus.
    struct Application {
        Application() { testing::application(); }
    } application;
    // Members are constructed in the order of their declaration, so this one has to stay below
    // application.
    DBusNotifier notifier;
    std::vector<Notifier::Response> responses;
};

TEST_F(DBusNotifierTest, FiledNotificationOffersTheFourActionsAndAnswersFromItsOwnRecord) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    notifier.setup();
    const std::filesystem::path file = "/home/anna/Archiv/Strom/2025-03-14 Rechnung.pdf";
    notifier.filed("2025-03-14 Rechnung.pdf", "Strom", file);
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 1; }));

    const auto& call = server.calls[0];
    EXPECT_EQ(call.app, "Fildor");
    EXPECT_EQ(call.replaces, 0u);
    EXPECT_EQ(call.summary, "Abgelegt");
    EXPECT_EQ(call.body, QStringLiteral("2025-03-14 Rechnung.pdf → Strom"));
    // The list is flat, key and label in turn: eight strings make four actions.
    EXPECT_EQ(call.actions, (QStringList{"default", "Öffnen", "open", "Öffnen", "mail", "Per Mail", "finder",
                                         "Im Dateimanager"}));

    // The keys from the even places of that list. All four are sent for the same id, so the
    // notifier's record has to outlive an answer.
    const std::vector<std::string> actions{"default", "open", "mail", "finder"};
    for (const auto& action : actions) {
        server.invoke(call.id, QString::fromStdString(action));
    }
    ASSERT_TRUE(spinUntil([&] { return responses.size() == actions.size(); }));
    // Signals from one connection arrive in the order they were sent, so response i belongs to
    // action i.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(responses[i].action, actions[i]);
        EXPECT_EQ(responses[i].path, file);
        EXPECT_FALSE(responses[i].panel);
    }

    // Every filing gets a notification of its own.
    notifier.filed("b.pdf", "Strom", "/home/anna/Archiv/Strom/b.pdf");
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 2; }));
    EXPECT_EQ(server.calls[1].replaces, 0u);
    EXPECT_NE(server.calls[1].id, call.id);
}

TEST_F(DBusNotifierTest, ReadyNotificationReplacesTheEarlierOneForTheSameFile) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    notifier.setup();
    // The second call for a.pdf comes before the server has answered the first.
    notifier.ready("Rechnung", "/scans/a.pdf");
    notifier.ready("Rechnung Strom", "/scans/a.pdf");
    notifier.ready("Brief", "/scans/b.pdf");
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 3; }));

    const auto* first = callWithBody(server, "Rechnung");
    // If the calls arrive as posted, the first gets 41, the one for b.pdf gets 42, and this one
    // names 41 and keeps it. It can only be sent once the first answer is in, so it may well
    // arrive after the one for b.pdf.
    const auto* second = callWithBody(server, "Rechnung Strom");
    const auto* other = callWithBody(server, "Brief");
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(first->summary, "Vorschlag bereit");
    EXPECT_EQ(first->actions, (QStringList{"default", "Öffnen"}));
    EXPECT_EQ(first->replaces, 0u);
    EXPECT_EQ(second->replaces, first->id);
    EXPECT_EQ(other->replaces, 0u);

    // Only the click itself is offered; it carries the panel flag.
    server.invoke(first->id, "mail");
    server.invoke(first->id, "default");
    ASSERT_TRUE(spinUntil([&] { return !responses.empty(); }));
    spinFor(50ms);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].action, "default");
    EXPECT_EQ(responses[0].path, std::filesystem::path("/scans/a.pdf"));
    EXPECT_TRUE(responses[0].panel);

    // Once the desktop has closed it, the next one for the file is a new notification.
    server.close(first->id);
    // A close leads to no response that could be waited for, hence a fixed time.
    spinFor(50ms);
    notifier.ready("Rechnung neu", "/scans/a.pdf");
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 4; }));
    EXPECT_EQ(server.calls[3].replaces, 0u);
}

// Each row is another notification server on the bus, one after the other, so the notifier also
// has to notice that the server changed.
TEST_F(DBusNotifierTest, AsksForSoundNamesItsEntryAndEscapesTheBodyWhereTheServerReadsMarkup) {
    struct Row {
        const char* what;
        QStringList capabilities;
        QString readyBody;
        QString filedBody;
    };
    const QString name = QStringLiteral("Müller & Söhne <Rechnung> 5 > 3");
    // Only the rows with body-markup expect escaped text, in the file name and in the folder name
    // alike. The third row returns to markup after a plain server, so capabilities remembered from
    // the row before would show up as a wrong body.
    const std::vector<Row> rows{
        {"markup", {"actions", "body", "body-markup", "sound"},
         "Müller &amp; Söhne &lt;Rechnung&gt; 5 &gt; 3", "Müller &amp; Söhne &lt;Rechnung&gt; 5 &gt; 3 → A&amp;B"},
        {"plain text", {"actions", "body"}, name, name + " → A&B"},
        {"markup again", {"body", "body-markup"},
         "Müller &amp; Söhne &lt;Rechnung&gt; 5 &gt; 3", "Müller &amp; Söhne &lt;Rechnung&gt; 5 &gt; 3 → A&amp;B"},
    };
    notifier.setup();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Lives for one pass of the loop; its destructor frees the service name for the next row.
        FakeNotificationServer server(row.capabilities);
        ASSERT_TRUE(server.registered());
        spinFor(50ms);  // the bus tells the notifier that the name has a new owner
        // The row's name is part of both paths, so no row posts for a file of an earlier one.
        notifier.ready(name.toStdString(), std::string("/scans/") + row.what + ".pdf");
        notifier.filed(name.toStdString(), "A&B", std::string("/archiv/") + row.what + ".pdf");
        ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 2; }));
        // The lookup is the check of the escaping: a body escaped differently is not found, and
        // the null pointer fails the assertion below.
        const auto* ready = callWithBody(server, row.readyBody);
        const auto* filed = callWithBody(server, row.filedBody);
        ASSERT_TRUE(ready && filed);
        EXPECT_EQ(ready->summary, "Vorschlag bereit");
        for (const auto* call : {ready, filed}) {
            EXPECT_EQ(call->app, "Fildor");
            EXPECT_EQ(call->icon, "de.korvanteum.fildor");
            // Expected in every row, also where the server does not announce sound.
            EXPECT_EQ(call->hints.value("sound-name").toString(), "message-new-instant");
            EXPECT_EQ(call->hints.value("desktop-entry").toString(), "de.korvanteum.fildor");
        }
    }
}

TEST_F(DBusNotifierTest, IgnoresAnswersForOtherNotificationsAndFromOtherSenders) {
    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    notifier.setup();
    notifier.filed("a.pdf", "Strom", "/archiv/a.pdf");
    notifier.filed("b.pdf", "Gas", "/archiv/b.pdf");
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 2; }));
    const uint a = server.calls[0].id;
    const uint b = server.calls[1].id;

    // The sum lies above both real ids: with 41 and 42 it is 1083.
    server.invoke(a + b + 1000, "open");  // an id we never got
    // Another program on the bus claims to be the notification server.
    QDBusConnection impostor = newConnection("impostor");
    // Path, interface, signal name and id are all genuine; only the sending connection differs.
    auto forged = QDBusMessage::createSignal(DBusNotifier::kPath, DBusNotifier::kInterface, "ActionInvoked");
    forged.setArguments({a, QStringLiteral("open")});
    impostor.send(forged);
    server.close(a);
    server.invoke(a, "open");  // closed: forgotten
    // The server's last signal, so its arrival means the server's earlier ones are done. The
    // impostor's signal has no fixed order against them, which the extra 100 ms below allow for.
    server.invoke(b, "finder");

    ASSERT_TRUE(spinUntil([&] { return !responses.empty(); }));
    spinFor(100ms);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].action, "finder");
    EXPECT_EQ(responses[0].path, std::filesystem::path("/archiv/b.pdf"));
    QDBusConnection::disconnectFromBus(impostor.name());
}

TEST_F(DBusNotifierTest, WithoutServerNothingIsPostedUntilOneAppears) {
    notifier.setup();
    notifier.ready("Rechnung", "/scans/a.pdf");
    notifier.filed("a.pdf", "Strom", "/archiv/a.pdf");
    spinFor(200ms);
    EXPECT_TRUE(responses.empty());

    FakeNotificationServer server;
    ASSERT_TRUE(server.registered());
    EXPECT_TRUE(server.calls.empty());
    // Posted without spinning first, so the notifier may not yet have heard of the new owner.
    notifier.filed("b.pdf", "Gas", "/archiv/b.pdf");
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 1; }));
    server.invoke(server.calls[0].id, "open");
    ASSERT_TRUE(spinUntil([&] { return responses.size() == 1; }));
    // The answered call is the first one the server received. Its path shows that the two earlier
    // posts were dropped, not kept for later.
    EXPECT_EQ(responses[0].path, std::filesystem::path("/archiv/b.pdf"));
}

}  // namespace
}  // namespace fildor

#include "DBusNotifierTest.moc"
