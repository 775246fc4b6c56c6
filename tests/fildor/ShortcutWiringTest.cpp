// The choice of the global shortcut by the desktop session, and what the start says about it.
#include <gtest/gtest.h>

#include "fildor/ShortcutWiring.h"

namespace fildor::ShortcutWiring {
namespace {

// One of the two sentences below is appended to this one, so its trailing space is the only gap
// between them in the expected text.
const char* const kNoShortcut = "Dieser Desktop bietet kein systemweites Tastenkürzel. ";
const char* const kByTray = "Das Panel öffnest du über das Fildor-Symbol in der Leiste oder mit einem erneuten Start "
                            "von Fildor.";
const char* const kByStart = "Ein geschlossenes Panel öffnest du mit einem erneuten Start von Fildor, etwa aus dem "
                             "Anwendungsmenü.";

// The std::string wrapper is needed because two const char pointers cannot be joined with +.
std::string notice(const char* how) { return std::string(kNoShortcut) + how; }

TEST(ShortcutWiring, ChoosesByTheSessionNotByQtsPlatformAlone) {
    struct Case {
        const char* name;
        const char* platform;
        const char* sessionType;
        bool waylandDisplay;
        bool portal;
        // Changes only the wording in this table: where no path is left, true expects kByTray and
        // false expects kByStart.
        bool tray;
        Path path;
        std::string notice;  // empty: nothing is said
        // Whether choose() has to call the portal question at all. It stays false for "X11
        // session, a portal around" although a portal is there, because the path is settled
        // without it.
        bool portalAsked;
    };
    // The session type x11 outweighs a Wayland socket: xcb, x11 and waylandDisplay true still give
    // the grab. With the type tty, the same platform and socket count as Wayland and lead to the
    // portal.
    const Case cases[] = {
        {"X11 session", "xcb", "x11", false, false, true, Path::x11Grab, "", false},
        {"X11 session, a portal around", "xcb", "x11", false, true, true, Path::x11Grab, "", false},
        {"X11 session with a nested compositor's socket", "xcb", "x11", true, true, true, Path::x11Grab, "", false},
        {"plain X server, no session type", "xcb", "", false, false, true, Path::x11Grab, "", false},
        {"Wayland with the portal", "wayland", "wayland", true, true, true, Path::portal, "", true},
        {"Wayland without the portal", "wayland", "wayland", true, false, true, Path::none, notice(kByTray), true},
        {"Wayland without portal and tray", "wayland", "wayland", true, false, false, Path::none, notice(kByStart),
         true},
        {"XWayland with the portal", "xcb", "wayland", true, true, true, Path::portal, "", true},
        {"XWayland without the portal: never the X11 grab", "xcb", "wayland", true, false, false, Path::none,
         notice(kByStart), true},
        {"XWayland, session type unknown", "xcb", "", true, false, true, Path::none, notice(kByTray), true},
        {"XWayland, session type tty", "xcb", "tty", true, true, true, Path::portal, "", true},
        {"Qt on Wayland, session type unset", "wayland-egl", "", false, false, true, Path::none, notice(kByTray), true},
        {"session type in capitals", "xcb", "Wayland", true, false, true, Path::none, notice(kByTray), true},
        {"off screen, no session", "offscreen", "", false, true, true, Path::none, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared anew for each row, so that a call made in an earlier row cannot count for this
        // one.
        bool asked = false;
        const Session session{.qtPlatform = QString::fromLatin1(c.platform),
                              .sessionType = QString::fromLatin1(c.sessionType),
                              .waylandDisplay = c.waylandDisplay};
        const Choice choice = choose(session, c.tray, [&] {
            asked = true;
            return c.portal;
        });
        EXPECT_EQ(choice.path, c.path);
        // A missing notice and an empty one both compare equal to "", so rows that expect silence
        // accept either.
        EXPECT_EQ(choice.notice.value_or(QString()).toStdString(), c.notice);
        EXPECT_EQ(asked, c.portalAsked);
    }
}

TEST(ShortcutWiring, ReadsTheSessionFromTheEnvironment) {
    // The last argument 1 replaces a value inherited from the session running the tests, which
    // would otherwise decide the result.
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    Session session = Session::current(QStringLiteral("xcb"));
    EXPECT_EQ(session.qtPlatform, "xcb");
    EXPECT_EQ(session.sessionType, "wayland");
    EXPECT_TRUE(session.waylandDisplay);
    EXPECT_TRUE(session.isWayland());

    // The platform stays xcb as above while both variables change, so the opposite answer can only
    // come from the environment.
    setenv("XDG_SESSION_TYPE", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    session = Session::current(QStringLiteral("xcb"));
    EXPECT_FALSE(session.waylandDisplay);
    EXPECT_FALSE(session.isWayland());
    unsetenv("XDG_SESSION_TYPE");
}

}  // namespace
}  // namespace fildor::ShortcutWiring
