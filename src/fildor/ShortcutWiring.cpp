#include "fildor/ShortcutWiring.h"

#include <QDBusConnection>
#include <QKeySequence>

#include "platform/PortalGlobalShortcut.h"
#include "platform/X11GlobalShortcut.h"

namespace fildor::ShortcutWiring {

std::unique_ptr<GlobalShortcut> forPlatform(const QString& platformName) {
    if (platformName == QLatin1String("xcb")) {
        auto x11 = std::make_unique<X11GlobalShortcut>();
        if (x11->isConnected()) return x11;
    }
    if (platformName.startsWith(QLatin1String("wayland")) && PortalGlobalShortcut::isOffered(QDBusConnection::sessionBus()))
        return std::make_unique<PortalGlobalShortcut>();
    return std::make_unique<NoGlobalShortcut>();
}

std::string storedSequence(AppSettings& settings) {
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
    QString text = QKeySequence::fromString(QString::fromStdString(portableText), QKeySequence::PortableText)
                       .toString(QKeySequence::PortableText);
    if (text.isEmpty()) text = QString::fromStdString(portableText);
    text.replace(QStringLiteral("Ctrl+"), QStringLiteral("Strg+"));
    return text;
}

}  // namespace fildor::ShortcutWiring
