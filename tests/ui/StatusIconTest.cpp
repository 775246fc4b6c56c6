/*
 * Checks the progress ring from number to pixels: progress is rounded to a step, the step gives
 * the angle where the arc ends, and each step has one cached image. The last test samples opacity
 * at chosen points to see where arc and track are drawn.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "ui/tray/StatusIcon.h"

namespace fildor::ui {
namespace {

// Angles are in degrees with 90 at the top and falling clockwise, so a step of 0.3 ends at 90 -
// 108 = -18.
struct RingCase {
    double progress;
    double key;
    double endAngle;
};

TEST(StatusIcon, RoundsToTwentiethsAndAlwaysShowsAtLeastOneTwentieth) {
    // Halves round up: 0.125 is 2.5 twentieths and becomes 0.15. A key of 0 still ends at 72, the
    // angle of one twentieth.
    const RingCase cases[] = {
        {0, 0, 72},             {0.024, 0, 72},          {0.025, 0.05, 72},  {0.125, 0.15, 36},
        {0.3, 0.3, -18},        {0.97, 0.95, -252},      {0.975, 1, -270},   {1, 1, -270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        EXPECT_DOUBLE_EQ(StatusIcon::key(c.progress), c.key);
        EXPECT_NEAR(StatusIcon::endAngle(StatusIcon::key(c.progress)), c.endAngle, 1e-9);
    }
    // No progress has a key outside 0 to 1, so it cannot be mistaken for a step.
    EXPECT_EQ(StatusIcon::key(std::nullopt), -1);
}

TEST(StatusIcon, TheSameStepGivesTheSameImageAndANewStepExactlyOneNewImage) {
    StatusIcon icons;
    const qint64 first = icons.image(0.3).cacheKey();
    EXPECT_EQ(icons.cachedImages(), 1u);
    // 0.31 is 6.2 twentieths and falls on the same step as 0.3, while 0.35 below is the next one.
    EXPECT_EQ(icons.image(0.31).cacheKey(), first);
    EXPECT_EQ(icons.image(0.3).cacheKey(), first);
    EXPECT_EQ(icons.cachedImages(), 1u);
    EXPECT_NE(icons.image(0.35).cacheKey(), first);
    EXPECT_NE(icons.image(std::nullopt).cacheKey(), first);
    EXPECT_EQ(icons.cachedImages(), 3u);
}

// Opacity of the image at a logical point.
int alphaAt(const QPixmap& pixmap, double x, double y) {
    const QImage image = pixmap.toImage();
    const double ratio = pixmap.devicePixelRatio();
    return qAlpha(image.pixel(static_cast<int>(x * ratio), static_cast<int>(y * ratio)));
}

TEST(StatusIcon, IsDrawnFor18PointsAtTheScreensScaleWithTheArcClockwiseFromTheTop) {
    StatusIcon icons(2.0);
    const QPixmap ring = icons.image(0.3);  // 108°: from twelve to a little past three o'clock
    EXPECT_EQ(ring.deviceIndependentSize(), QSizeF(18, 18));
    EXPECT_EQ(ring.size(), QSize(36, 36));
    EXPECT_GT(alphaAt(ring, 9, 1.5), 200);     // top: arc
    EXPECT_GT(alphaAt(ring, 16.5, 9), 200);    // right: arc
    const int track = alphaAt(ring, 1.5, 9);   // left: only the track, at a quarter
    // A quarter of 255 is about 64, which the two bounds enclose with some room.
    EXPECT_GT(track, 40);
    EXPECT_LT(track, 90);
    EXPECT_LT(alphaAt(ring, 9, 16.5), 90);     // bottom: track

    const QPixmap plain = icons.image(std::nullopt);  // no ring, the larger symbol
    EXPECT_EQ(alphaAt(plain, 16.8, 9), 0);
    EXPECT_EQ(alphaAt(plain, 9, 0.5), 0);
}

}  // namespace
}  // namespace fildor::ui
