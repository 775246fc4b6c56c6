/*
 * Registers one global shortcut with the desktop portal over D-Bus and runs the handler when the
 * portal reports it released. setSequence() translates the combination and asks for a session;
 * onSessionCreated() keeps the session's handle and lets bind() attach the shortcut to it. The
 * portal answers each of these requests later, with a Response signal on an object of its own, so
 * call() subscribes to that object before it sends. A result of Registered therefore means that
 * the request went out, and a refusal in onBound() empties the sequence afterwards. closeSession()
 * gives the shortcut back.
 */
#include "platform/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QKeySequence>

namespace fildor {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// One entry of BindShortcuts' list: an id and its options (a(sa{sv}) on the bus).
struct PortalShortcut {
    QString id;
    QVariantMap options;
};

// Must write the fields in the order and nesting that the reading operator below expects; Qt
// derives the type's D-Bus signature from this operator.
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& shortcut) {
    out.beginStructure();
    out << shortcut.id << shortcut.options;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& shortcut) {
    in.beginStructure();
    in >> shortcut.id >> shortcut.options;
    in.endStructure();
    return in;
}

}  // namespace

}  // namespace fildor

// Has to stand outside the namespace, and before the first use of the type in a QVariant or a
// registration.
Q_DECLARE_METATYPE(fildor::PortalShortcut)

namespace fildor {

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    qDBusRegisterMetaType<PortalShortcut>();
    // The list needs its own registration besides its element: bind() sends it inside a QVariant,
    // which Qt can only marshal for registered types.
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Subscribed once for the object's whole life, not per session; onDeactivated() sorts out
    // which signals count.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this, SLOT(onDeactivated(QDBusMessage)));
}

PortalGlobalShortcut::~PortalGlobalShortcut() { closeSession(); }

bool PortalGlobalShortcut::isOffered(const QDBusConnection& bus) {
    if (!bus.isConnected()) return false;
    auto get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                              QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    // The version's value does not matter: a reply at all shows that the interface exists. The
    // call blocks for up to a second, and a timeout counts as not offered.
    return bus.call(get, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
}

// Turns Qt's notation into the portal's, or returns an empty string for what cannot be a global
// shortcut. "Ctrl+Shift+F" becomes "CTRL+SHIFT+f", "Meta+Space" becomes "LOGO+space" and "F9"
// stays "F9".
QString PortalGlobalShortcut::portalTrigger(const std::string& portableText) {
    const QKeySequence parsed = QKeySequence::fromString(QString::fromStdString(portableText), QKeySequence::PortableText);
    // Refuses text without a key as well as sequences of several strokes, such as "Ctrl+K,
    // Ctrl+C".
    if (parsed.count() != 1) return {};
    const QKeyCombination combination = parsed[0];
    const int key = combination.key();
    // The range from Key_Shift to Key_ScrollLock holds the modifier and lock keys, which are no
    // shortcut by themselves.
    if (key == Qt::Key_unknown || key == 0 || (key >= Qt::Key_Shift && key <= Qt::Key_ScrollLock)) return {};
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    const bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    // Shift alone is not enough: "Shift+A" would take a capital letter away from typing in every
    // program. Function keys type nothing and may stand alone.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !functionKey) return {};
    QStringList parts;
    if (modifiers & Qt::ControlModifier) parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier) parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier) parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier) parts << QStringLiteral("LOGO");
    QString name = QKeySequence(key).toString(QKeySequence::PortableText);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) name = name.toLower();  // key names as the keyboard's symbols
    if (key == Qt::Key_Space) name = QStringLiteral("space");
    if (name.isEmpty()) return {};
    parts << name;
    return parts.join(QLatin1Char('+'));
}

GlobalShortcut::Result PortalGlobalShortcut::setSequence(const std::string& portableText) {
    if (portableText.empty()) {
        closeSession();
        sequence_.clear();
        return Result::Registered;
    }
    const QString trigger = portalTrigger(portableText);
    // Checked before closeSession(), so a combination that cannot be used leaves the present
    // shortcut working.
    if (trigger.isEmpty()) return Result::Invalid;
    if (!offered_) {
        // A program outside a sandbox names itself before its first portal call; portals older
        // than the registry answer with an error, which changes nothing.
        auto registration = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
        registration << QStringLiteral("de.korvanteum.fildor") << QVariantMap();
        bus_.send(registration);
        // The answer is kept, yes or no, so the blocking question is asked at most once per
        // object.
        offered_ = isOffered(bus_);
    }
    if (!*offered_) return Result::Unsupported;
    // A session binds its shortcuts once: a new combination takes a new session.
    closeSession();
    trigger_ = trigger;
    // The counter gives each request a token of its own, so a late answer to an old request
    // arrives on another path. If the session takes "fildor1", its bind() takes "fildor2".
    const QString token = QStringLiteral("fildor%1").arg(++requests_);
    QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), token}};
    if (!call(QStringLiteral("CreateSession"), {options}, token, SLOT(onSessionCreated(uint, QVariantMap))))
        return Result::Unsupported;
    // Stored in Qt's own spelling rather than as typed: "ctrl+shift+f" is kept as "Ctrl+Shift+F".
    sequence_ = QKeySequence::fromString(QString::fromStdString(portableText), QKeySequence::PortableText)
                    .toString(QKeySequence::PortableText)
                    .toStdString();
    return Result::Registered;
}

// Rebuilds the path the portal will give its request object, from the bus name without its colon
// and with dots as underscores: ":1.42" and "fildor3" give
// /org/freedesktop/portal/desktop/request/1_42/fildor3. Any deviation would leave the answer
// unheard.
QString PortalGlobalShortcut::requestPath(const QString& token) const {
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool PortalGlobalShortcut::call(const QString& method, const QList<QVariant>& arguments, const QString& token,
                                const char* slot) {
    // An answer to an earlier request no longer counts.
    if (!pendingRequest_.isEmpty())
        bus_.disconnect(kService, pendingRequest_, kRequest, QStringLiteral("Response"), this, pendingSlot_);
    // Listen before asking: the answer may come before the call returns.
    pendingRequest_ = requestPath(token);
    // Remembered because disconnecting takes the same slot that was connected.
    pendingSlot_ = slot;
    if (!bus_.connect(kService, pendingRequest_, kRequest, QStringLiteral("Response"), this, slot)) return false;
    auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    // Tells only whether the message could be sent; the portal's decision comes through the slot.
    return bus_.send(message);
}

void PortalGlobalShortcut::onSessionCreated(uint response, const QVariantMap& results) {
    if (response != 0) return;  // refused or cancelled: there is no shortcut
    // The handle arrives as a string; bind() wraps it as an object path, the type that
    // BindShortcuts takes.
    session_ = results.value(QStringLiteral("session_handle")).toString();
    if (!session_.isEmpty()) bind();
}

void PortalGlobalShortcut::bind() {
    const QString token = QStringLiteral("fildor%1").arg(++requests_);
    // The id is the one onDeactivated() compares with, so both must use kShortcutId. The trigger
    // is a preference: the desktop may let the user choose another.
    const QList<PortalShortcut> shortcuts{
        {QString::fromLatin1(kShortcutId),
         {{QStringLiteral("description"), QStringLiteral("Panel öffnen")}, {QStringLiteral("preferred_trigger"), trigger_}}}};
    call(QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(),
          QVariantMap{{QStringLiteral("handle_token"), token}}},
         token, SLOT(onBound(uint, QVariantMap)));
}

void PortalGlobalShortcut::onBound(uint response, const QVariantMap&) {
    if (response != 0) sequence_.clear();  // the user or the desktop said no
}

void PortalGlobalShortcut::onDeactivated(const QDBusMessage& message) {
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options): only our session's own shortcut.
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || session_.isEmpty()) return;
    // Signals of a session closed earlier can still arrive and are dropped here, because session_
    // no longer matches.
    if (arguments[0].value<QDBusObjectPath>().path() != session_ || arguments[1].toString() != QLatin1String(kShortcutId))
        return;
    if (handler_) handler_();
}

// Does nothing without a session, so the destructor and setSequence() can call it at any time. The
// Close message is sent without waiting for an answer, and the handle is forgotten at once.
void PortalGlobalShortcut::closeSession() {
    if (session_.isEmpty()) return;
    bus_.send(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                             QStringLiteral("Close")));
    session_.clear();
}

}  // namespace fildor
