#include "FitRule.h"

FitDecision DecideFit(const FitSituation& situation) {
    using Fit = FitDecision::Fit;
    if (situation.sized_by_window_manager || situation.moved_or_resized) {
        return {Fit::None, true};
    }
    if (situation.told) {
        const Fit fit = *situation.told != situation.fitted ? Fit::ToFrameExtents : Fit::None;
        return {fit, situation.mapped};
    }
    if (situation.mapped && situation.window_manager && !situation.keeps_frame_extents) {
        return {Fit::ToToolkitFrame, true};
    }
    // No frame yet: a window manager that tells it later, or one that has
    // still to start (at login), frames the window then.
    return {Fit::None, false};
}
