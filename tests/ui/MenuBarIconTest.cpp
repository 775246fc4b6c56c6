/*
 * Checks how an optional progress and a count of open documents become a tray icon and its
 * tooltip. The first test reads a single pixel to tell whether a badge was drawn and compares the
 * texts. The second draws the states side by side, one row for each bar colour, and asserts only
 * that the picture was saved.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <iterator>

#include "ui/tray/MenuBarIcon.h"

namespace fildor::ui {
namespace {

TEST(MenuBarIcon, ShowsTheCountAsABadgeAndInTheTooltipOnlyFromOne) {
    StatusIcon icons;
    // The sampled pixel lies near the lower right corner: fully transparent without a badge, and
    // in the badge colour given to render() with one.
    auto badge = [&](int count) {
        const QPixmap pixmap = MenuBarIcon{std::nullopt, count}.render(icons, Qt::red, Qt::white);
        return pixmap.toImage().pixelColor(MenuBarIcon::kSize - 3, MenuBarIcon::kSize - 5);
    };
    EXPECT_EQ(badge(0).alpha(), 0);
    EXPECT_EQ(badge(-2).alpha(), 0);
    EXPECT_EQ(badge(3), QColor(Qt::red));
    EXPECT_EQ((MenuBarIcon{std::nullopt, 0}.toolTip()), QStringLiteral("Fildor"));
    EXPECT_EQ((MenuBarIcon{std::nullopt, 1}.toolTip()), QStringLiteral("Fildor – 1 offenes Dokument"));
    // Progress is set here too, yet the expected text speaks of the count alone, now in the
    // plural.
    EXPECT_EQ((MenuBarIcon{0.4, 3}.toolTip()), QStringLiteral("Fildor – 3 offene Dokumente"));
}

// Writes the icon in several states, large and on a light and a dark bar, for a look by eye.
TEST(MenuBarIcon, WritesAPictureOfItsStates) {
    const std::pair<std::optional<double>, int> states[] = {
        {std::nullopt, 0}, {std::nullopt, 3}, {0.0, 1}, {0.125, 2}, {0.3, 1}, {0.55, 4}, {0.97, 12}, {1.0, 2}};
    const int scale = 4;
    // The extra 16 pixels become a margin of 8 on each side through the offset used when drawing.
    const int cell = MenuBarIcon::kSize * scale + 16;
    // A new QImage has undefined pixels; the two filled rows cover the sheet completely.
    QImage sheet(cell * static_cast<int>(std::size(states)), cell * 2, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    int row = 0;
    for (const auto& [background, tint] : {std::pair{QColor(0xee, 0xee, 0xee), QColor(Qt::black)},
                                           std::pair{QColor(0x2b, 0x2b, 0x2b), QColor(Qt::white)}}) {
        painter.fillRect(0, row * cell, sheet.width(), cell, background);
        StatusIcon icons(scale, tint);
        int column = 0;
        for (const auto& [progress, count] : states) {
            const QPixmap icon = MenuBarIcon{progress, count}.render(icons, QColor(0x35, 0x84, 0xe4), Qt::white);
            QImage large = icon.toImage();
            large.setDevicePixelRatio(1);  // shown at its full pixel size
            painter.drawImage(QPoint(column * cell + 8, row * cell + 8), large);
            ++column;
        }
        ++row;
    }
    painter.end();
    ASSERT_TRUE(sheet.save(QStringLiteral(FILDOR_SCREENSHOT_DIR "/tray-icon-states.png")));
}

}  // namespace
}  // namespace fildor::ui
