#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QTest>

#include "ui/panel/PanelWindow.h"

namespace fildor::ui {
namespace {

TEST(PanelWindow, SitsBesideTheIconElseInTheTopRightCorner) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(380, 500);
    struct Case {
        const char* name;
        std::optional<QRect> anchor;
        QPoint at;
    };
    const Case cases[] = {
        {"tray at the top right", QRect(1880, 0, 24, 24), QPoint(1904 - 380, 28)},
        {"tray at the top middle", QRect(900, 0, 24, 24), QPoint(911 - 190, 28)},
        {"tray at the bottom right", QRect(1880, 1056, 24, 24), QPoint(1904 - 380, 1056 - 4 - 500)},
        {"tray at the bottom left", QRect(4, 1056, 24, 24), QPoint(0, 1056 - 4 - 500)},
        {"pointer at the top right", QRect(1900, 10, 1, 1), QPoint(1901 - 380, 15)},
        {"nothing known", std::nullopt, QPoint(1920 - 380 - 4, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = PanelWindow::placement(c.anchor, panel, screen);
        EXPECT_EQ(at, c.at);
        EXPECT_TRUE(screen.contains(QRect(at, panel)));
    }
}

TEST(PanelWindow, ATrayClickRightAfterTheDeactivationHideDoesNotReopen) {
    qint64 now = 1000;
    PanelWindow window(new QWidget, PanelWindow::Style::besideTray, [] { return 300; });
    window.setClock([&] { return now; });
    std::vector<bool> active;
    window.setActiveHandler([&](bool on) { active.push_back(on); });

    window.toggle(std::nullopt);
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.width(), 380);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    EXPECT_FALSE(window.isVisible());

    now += 120;  // the tray click that took the activation away
    window.toggle(std::nullopt);
    EXPECT_FALSE(window.isVisible());
    now += 100;  // a second click opens it again
    window.toggle(std::nullopt);
    EXPECT_TRUE(window.isVisible());
    QApplication::sendEvent(&window, &deactivate);
    now += 400;  // long after the hide a click opens
    window.toggle(std::nullopt);
    EXPECT_TRUE(window.isVisible());
    window.toggle(std::nullopt);  // a click on a shown panel hides it
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(active.empty());
    EXPECT_FALSE(active.back());
}

TEST(PanelWindow, WithoutATrayItIsAWindowThatHidesWhenClosed) {
    PanelWindow window(new QWidget, PanelWindow::Style::normalWindow, [] { return 300; });
    window.showAt(std::nullopt);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(&window, &deactivate);
    EXPECT_TRUE(window.isVisible());  // losing activation leaves a normal window alone
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
}

// A Wayland compositor places windows itself: there the panel is a window with its title that the
// person moves, tray or not; the frameless panel beside the icon stays where a window can place itself.
TEST(PanelWindow, IsFramelessBesideTheTrayOnlyWhereItCanPlaceItself) {
    using Style = PanelWindow::Style;
    struct Case {
        bool tray;
        const char* platform;
        Style style;
    };
    const Case cases[] = {
        {true, "xcb", Style::besideTray},           {false, "xcb", Style::normalWindow},
        {true, "wayland", Style::normalWindow},     {false, "wayland", Style::normalWindow},
        {true, "wayland-egl", Style::normalWindow}, {true, "offscreen", Style::besideTray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.tray ? " with a tray" : " without a tray"));
        EXPECT_EQ(PanelWindow::styleFor(c.tray, QString::fromLatin1(c.platform)), c.style);
    }

    PanelWindow window(new QWidget, PanelWindow::styleFor(true, QStringLiteral("wayland")), [] { return 300; });
    EXPECT_EQ(window.windowTitle(), "Fildor");
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
}

}  // namespace
}  // namespace fildor::ui
