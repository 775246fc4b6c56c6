#pragma once
// The panel's global shortcut as this desktop allows it: an X11 key grab in an X11 session, the
// desktop portal's global shortcuts in a Wayland session where the desktop offers them, else none.
// The combination lives in the settings file under "togglePanel"; the default Ctrl+Alt+A is stored
// only when nothing is stored yet.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "app/AppSettings.h"
#include "app/GlobalShortcut.h"

namespace fildor {

// Where no facility exists: every combination is unsupported, nothing is ever called.
class NoGlobalShortcut final : public GlobalShortcut {
public:
    Result setSequence(const std::string& portableText) override {
        return portableText.empty() ? Result::Registered : Result::Unsupported;
    }
    std::string sequence() const override { return {}; }
    void setHandler(Handler) override {}
    bool available() const override { return false; }
};

namespace ShortcutWiring {

inline constexpr const char* kSettingsKey = "togglePanel";
inline constexpr const char* kDefault = "Ctrl+Alt+A";

// The desktop session as far as the shortcut is concerned. Qt's platform alone does not say it:
// without Qt's Wayland plugin a Wayland session runs the program on "xcb" through XWayland.
struct Session {
    QString qtPlatform;            // "xcb", "wayland", "wayland-egl", "offscreen", …
    QString sessionType;           // $XDG_SESSION_TYPE: "wayland", "x11", "tty" or empty
    bool waylandDisplay = false;   // $WAYLAND_DISPLAY is set

    // This process's session, for the platform Qt runs on.
    static Session current(const QString& qtPlatform);
    bool isWayland() const;
};

enum class Path { x11Grab, portal, none };

struct Choice {
    Path path = Path::none;
    // Said once at start on the panel's message line; absent when there is nothing to say.
    std::optional<QString> notice;
};

// The facility for `session`. In a Wayland session only the portal is global: an X11 grab through
// XWayland sees the keys only while a window of the program has the focus, so it is never chosen
// there. `portalOffered` is asked only in a Wayland session (it asks the bus). `trayAvailable`
// decides how the notice says the panel is reached instead.
Choice choose(const Session& session, bool trayAvailable, const std::function<bool()>& portalOffered);

struct Wired {
    std::unique_ptr<GlobalShortcut> shortcut;
    std::optional<QString> notice;
};

// The chosen facility, made (on the session bus for the portal).
Wired forSession(const Session& session, bool trayAvailable);

// The stored combination, after storing the default when there is none.
std::string storedSequence(AppSettings& settings);

// Registers the stored combination. Absent when it works (or when the desktop has no global
// shortcuts, which the choice's notice covers); otherwise the German text to show.
std::optional<QString> registerStored(GlobalShortcut& shortcut, AppSettings& settings);

// "Ctrl+Alt+A" as the panel says it: "Strg+Alt+A".
QString spoken(const std::string& portableText);

}  // namespace ShortcutWiring
}  // namespace fildor
