// Where a form's frame goes on a screen whose free area would not hold it
// at its own place.
#include <gtest/gtest.h>

#include "components/TopLevelPlacement.h"

namespace {

struct Case {
    const char* what;
    QRect outer;      // Logical pixels.
    QRect available;  // Logical pixels.
    qreal ratio;
    QPoint expected;  // Logical pixels.
};

TEST(PlacementTest, FrameMovesTheLeastThatBringsItInside) {
    const QRect form(286, 462, 229, 282);
    const Case cases[] = {
        {"inside: its own place", form, QRect(0, 0, 1024, 768), 1, QPoint(286, 462)},
        {"a panel along the bottom", form, QRect(0, 0, 1024, 728), 1, QPoint(286, 446)},
        {"a panel along the top", QRect(286, 10, 229, 282), QRect(0, 30, 1024, 738), 1,
         QPoint(286, 30)},
        {"past the right edge", QRect(900, 10, 229, 282), QRect(0, 0, 1024, 768), 1,
         QPoint(795, 10)},
        {"before the left and top edges", QRect(-50, -20, 229, 282), QRect(0, 0, 1024, 768), 1,
         QPoint(0, 0)},
        {"larger than the area: its corner inside", QRect(100, 100, 229, 282),
         QRect(0, 0, 200, 200), 1, QPoint(0, 0)},
        // 1280x1024 at 1.5: 853x683 logical. The frame is 344x423 device
        // pixels; 400 logical is 600, the last place whose frame ends
        // inside the screen's 1024.
        {"1280x1024 at 1.5", form, QRect(0, 0, 853, 683), 1.5, QPoint(286, 400)},
        {"1280x768 at 2", form, QRect(0, 0, 640, 384), 2, QPoint(286, 102)},
        {"2048x1600 at 2: inside", form, QRect(0, 0, 1024, 800), 2, QPoint(286, 462)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceInside(c.outer, c.available, c.ratio), c.expected) << c.what;
    }
}

}  // namespace
