/*
 * Checks that clampedFrame returns nothing for a window frame that already fits the visible area,
 * and otherwise a frame moved, and shrunk where needed, to lie inside it.
 */
#include "ui/shell/WindowClamp.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(WindowClamp, FramesAreMovedAndShrunkIntoTheVisibleArea)
{
    const QRect visible(0, 25, 1440, 875); // below a 25-point panel
    struct Case {
        const char* name;
        QRect frame;
        std::optional<QRect> clamped;
    };
    // The area spans 0 to 1440 across and 25 to 900 down. A frame at x 1000 with width 600 ends at
    // 1600, 160 too far, so it moves to 840 at full size. Width 1460 exceeds 1440 and is cut.
    const Case cases[] = {
        {"fits: untouched", QRect(100, 100, 1240, 700), std::nullopt},
        {"exactly the visible area", visible, std::nullopt},
        {"20 wider and off the left edge", QRect(-50, 100, 1460, 600), QRect(0, 100, 1440, 600)},
        {"30 over the top edge moves down 30", QRect(100, -5, 800, 600), QRect(100, 25, 800, 600)},
        {"over the right edge keeps its size", QRect(1000, 100, 600, 400), QRect(840, 100, 600, 400)},
        {"below the bottom", QRect(100, 600, 800, 500), QRect(100, 400, 800, 500)},
        {"larger both ways ends on the area", QRect(-10, -10, 2000, 1200), visible},
        {"default size on a small screen", QRect(0, 25, 1240, 840), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowClamp::clampedFrame(c.frame, visible), c.clamped);
    }
}

TEST(WindowClamp, ASmallScreenShrinksTheDefaultWindow)
{
    const QRect visible(0, 0, 1024, 700);
    EXPECT_EQ(WindowClamp::clampedFrame(QRect(50, 40, 1240, 840), visible), QRect(0, 0, 1024, 700));
}

} // namespace
