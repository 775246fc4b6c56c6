/*
 * Decides which facility can deliver a global key press in the running desktop session and
 * registers the stored combination with it. The steps build on each other: the session is read
 * from Qt's platform name and two environment variables, a choice is derived from it, the choice
 * becomes an object, and the stored text is then registered on that object. Choosing takes the
 * portal question as a function, so the decision itself touches neither the bus nor the
 * environment. Texts for the person travel back as optional strings, absent when nothing needs
 * saying.
 */
#include "fildor/ShortcutWiring.h"

#include <QDBusConnection>
#include <QKeySequence>

#include "platform/PortalGlobalShortcut.h"
#include "platform/X11GlobalShortcut.h"

namespace fildor::ShortcutWiring {

Session Session::current(const QString& qtPlatform) {
    return Session{.qtPlatform = qtPlatform,
                   .sessionType = qEnvironmentVariable("XDG_SESSION_TYPE"),
                   .waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")};
}

// The checks run from the strongest evidence to the weakest. Platform "xcb" with session type
// "wayland" still counts as Wayland (XWayland), while "tty" or an empty type leaves the decision
// to the display variable.
bool Session::isWayland() const {
    if (qtPlatform.startsWith(QLatin1String("wayland"))) return true;
    if (sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0) return true;
    // A session that names itself X11 is one, even with a nested compositor's socket around.
    if (sessionType.compare(QLatin1String("x11"), Qt::CaseInsensitive) == 0) return false;
    return waylandDisplay;
}

Choice choose(const Session& session, bool trayAvailable, const std::function<bool()>& portalOffered) {
    if (session.isWayland()) {
        // An empty function counts as a portal that is not offered.
        if (portalOffered && portalOffered()) return {.path = Path::portal, .notice = std::nullopt};
        const QString reach = trayAvailable
                                  ? QStringLiteral("Das Panel öffnest du über das Fildor-Symbol in der Leiste "
                                                   "oder mit einem erneuten Start von Fildor.")
                                  : QStringLiteral("Ein geschlossenes Panel öffnest du mit einem erneuten Start "
                                                   "von Fildor, etwa aus dem Anwendungsmenü.");
        return {.path = Path::none,
                .notice = QStringLiteral("Dieser Desktop bietet kein systemweites Tastenkürzel. ") + reach};
    }
    if (session.qtPlatform == QLatin1String("xcb")) return {.path = Path::x11Grab, .notice = std::nullopt};
    // Other platforms, such as "offscreen", get no shortcut and no notice.
    return {.path = Path::none, .notice = std::nullopt};
}

Wired forSession(const Session& session, bool trayAvailable) {
    Choice choice = choose(session, trayAvailable,
                           [] { return PortalGlobalShortcut::isOffered(QDBusConnection::sessionBus()); });
    switch (choice.path) {
        case Path::x11Grab: {
            auto x11 = std::make_unique<X11GlobalShortcut>();
            if (x11->isConnected()) return {std::move(x11), std::move(choice.notice)};
            break;
        }
        case Path::portal: return {std::make_unique<PortalGlobalShortcut>(), std::move(choice.notice)};
        case Path::none: break;
    }
    return {std::make_unique<NoGlobalShortcut>(), std::move(choice.notice)};
}

std::string storedSequence(AppSettings& settings) {
    // A stored but empty text is returned as it is and not replaced by the default;
    // registerStored() then registers nothing and reports nothing.
    if (const auto stored = settings.storedText(kSettingsKey)) return *stored;
    settings.storeText(kSettingsKey, kDefault);
    return kDefault;
}

std::optional<QString> registerStored(GlobalShortcut& shortcut, AppSettings& settings) {
    const std::string sequence = storedSequence(settings);
    if (sequence.empty()) return std::nullopt;
    switch (shortcut.setSequence(sequence)) {
        case GlobalShortcut::Result::Registered:
        case GlobalShortcut::Result::Unsupported: return std::nullopt;
        case GlobalShortcut::Result::Taken:
            return QStringLiteral("Die Tastenkombination %1 ist schon von einem anderen Programm belegt. "
                                  "Wähle in den Einstellungen eine andere.")
                .arg(spoken(sequence));
        case GlobalShortcut::Result::Invalid:
            return QStringLiteral("Die gespeicherte Tastenkombination %1 ist ungültig. "
                                  "Wähle in den Einstellungen eine andere.")
                .arg(spoken(sequence));
    }
    return std::nullopt;
}

QString spoken(const std::string& portableText) {
    // Reading and writing the text back normalizes it, so "ctrl+alt+a" becomes "Ctrl+Alt+A" and
    // the replacement below finds its "Ctrl+".
    QString text = QKeySequence::fromString(QString::fromStdString(portableText), QKeySequence::PortableText)
                       .toString(QKeySequence::PortableText);
    // Text that Qt cannot read comes back empty; the raw text is shown instead, so the message
    // about an invalid combination can still name it.
    if (text.isEmpty()) text = QString::fromStdString(portableText);
    text.replace(QStringLiteral("Ctrl+"), QStringLiteral("Strg+"));
    return text;
}

}  // namespace fildor::ShortcutWiring
