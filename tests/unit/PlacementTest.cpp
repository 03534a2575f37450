// Where a form's frame goes on a screen whose free area would not hold it
// at its own place, and how large the window manager draws it.
#include <gtest/gtest.h>

#include <cmath>

#include "components/TopLevelPlacement.h"

namespace {

const QRect kForm(286, 462, 229, 282);
// Decorations as openbox draws them: an odd height, which a scale of 2
// cannot split into whole logical pixels.
const QMargins kOpenbox(1, 21, 1, 4);

TEST(PlacementTest, FrameIsDrawnAroundTheClientTheToolkitAsksFor) {
    struct Case {
        const char* what;
        QMargins sides;
        qreal ratio;
        QSize client;  // Logical pixels.
        QSize device;  // The frame as drawn.
    };
    const Case cases[] = {
        {"no frame, scale 1", {}, 1, {229, 282}, {229, 282}},
        {"openbox, scale 1", kOpenbox, 1, {227, 257}, {229, 282}},
        {"no frame, 1.5", {}, 1.5, {229, 282}, {344, 423}},
        {"openbox, 1.5", kOpenbox, 1.5, {228, 265}, {344, 423}},
        // 564 - 25 = 539 device pixels is 269.5 logical: the client asked
        // for is 270, 540 device pixels, and the frame one pixel more.
        {"openbox, 2", kOpenbox, 2, {228, 270}, {458, 565}},
        {"openbox, 1.25", kOpenbox, 1.25, {227, 262}, {286, 353}},
    };
    for (const Case& c : cases) {
        const DrawnFrame drawn = FrameAround(kForm.size(), c.sides, c.ratio);
        EXPECT_EQ(drawn.client, c.client) << c.what;
        EXPECT_EQ(drawn.device, c.device) << c.what;
    }
}

TEST(PlacementTest, FrameMovesTheLeastThatBringsItInside) {
    struct Case {
        const char* what;
        QRect outer;      // Logical pixels.
        QRect available;  // Logical pixels.
        qreal ratio;
        QPoint expected;  // Logical pixels.
    };
    const Case cases[] = {
        {"inside: its own place", kForm, QRect(0, 0, 1024, 768), 1, QPoint(286, 462)},
        {"a panel along the bottom", kForm, QRect(0, 0, 1024, 728), 1, QPoint(286, 446)},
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
        {"1280x1024 at 1.5", kForm, QRect(0, 0, 853, 683), 1.5, QPoint(286, 400)},
        // 1280x1024 at 2: the frame drawn 565 high must end by 1024.
        {"1280x1024 at 2", kForm, QRect(0, 0, 640, 512), 2, QPoint(286, 229)},
        {"1280x768 at 2", kForm, QRect(0, 0, 640, 384), 2, QPoint(286, 101)},
        {"2048x1600 at 2: inside", kForm, QRect(0, 0, 1024, 800), 2, QPoint(286, 462)},
    };
    for (const Case& c : cases) {
        const QSize drawn = FrameAround(c.outer.size(), kOpenbox, c.ratio).device;
        EXPECT_EQ(PlaceInside(c.outer.topLeft(), drawn, c.available, c.ratio), c.expected)
            << c.what;
    }
}

// Whatever the scale and the screen, the frame as drawn lies wholly inside
// the screen, to the device pixel.
TEST(PlacementTest, FrameAsDrawnLiesInsideEveryScreenAtEveryScale) {
    const QSize screens[] = {{1024, 768}, {1280, 1024}, {1920, 1080}};
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0}) {
        for (const QSize screen : screens) {
            const QRect available(0, 0, static_cast<int>(screen.width() / ratio),
                                  static_cast<int>(screen.height() / ratio));
            const QSize drawn = FrameAround(kForm.size(), kOpenbox, ratio).device;
            const QPoint corner = PlaceInside(kForm.topLeft(), drawn, available, ratio);
            const QRect device(QPoint(static_cast<int>(std::lround(corner.x() * ratio)),
                                      static_cast<int>(std::lround(corner.y() * ratio))),
                               drawn);
            EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(device))
                << "at " << ratio << " on " << screen.width() << "x" << screen.height()
                << ": the frame drawn at " << device.x() << "," << device.y() << " "
                << device.width() << "x" << device.height();
        }
    }
}

}  // namespace
