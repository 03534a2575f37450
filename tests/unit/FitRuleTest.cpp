// When the fit of a form's window to its window manager's frame acts, and
// when it stops for good.
#include <gtest/gtest.h>

#include "x11/FitRule.h"

namespace {

using Fit = FitDecision::Fit;

const FrameSides kNone{};
const FrameSides kOpenbox{1, 1, 21, 4};
const FrameSides kTitleBarOnly{0, 0, 21, 0};

TEST(FitRuleTest, FitsTheFrameToldUntilTheMapAndNothingAfter) {
    struct Case {
        const char* what;
        FitSituation situation;
        FitDecision expected;
    };
    const Case cases[] = {
        {"the frame assumed is told before the map", {kOpenbox, kOpenbox}, {Fit::None, false}},
        {"another frame told before the map", {kNone, kOpenbox}, {Fit::ToFrameExtents, false}},
        {"an empty frame told before the map", {kOpenbox, kNone}, {Fit::ToFrameExtents, false}},
        {"the frame assumed, at the map", {kOpenbox, kOpenbox, true, true}, {Fit::None, true}},
        {"another frame at the map", {kNone, kOpenbox, true, true}, {Fit::ToFrameExtents, true}},
        // A window manager that draws no decorations: the window is framed
        // all the same, and a user's later move must stay.
        {"an empty frame at the map", {kNone, kNone, true, true}, {Fit::None, true}},
        {"a frame told later, not yet", {kNone, std::nullopt, true, true}, {Fit::None, false}},
        {"a frame told after an unframed map",
         {kNone, kTitleBarOnly, true, true},
         {Fit::ToFrameExtents, true}},
        {"mapped with no window manager: one may start",
         {kNone, std::nullopt, true, false},
         {Fit::None, false}},
        {"a window manager that keeps no frame extents",
         {kNone, std::nullopt, true, true, false},
         {Fit::ToToolkitFrame, true}},
        {"maximised as it is framed",
         {kNone, kOpenbox, false, true, true, true},
         {Fit::None, true}},
        {"maximised after the map",
         {kOpenbox, kOpenbox, true, true, true, true},
         {Fit::None, true}},
        {"resized by the user, then framed anew",
         {kOpenbox, kTitleBarOnly, true, true, true, false, true},
         {Fit::None, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideFit(c.situation), c.expected) << c.what;
    }
}

}  // namespace
