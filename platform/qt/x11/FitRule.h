// When the fit of a form's window to its frame acts, and when it ends: the
// rule FrameFit follows, apart from the X events it reads it from.
#pragma once

#include <optional>

#include "Ewmh.h"

struct FitSituation {
    FrameSides fitted;                     // The frame the client size allows for.
    std::optional<FrameSides> told;        // _NET_FRAME_EXTENTS now, if set.
    bool mapped = false;                   // The window has been mapped.
    bool window_manager = false;           // A window manager manages the screen.
    bool keeps_frame_extents = true;       // It lists _NET_FRAME_EXTENTS.
    bool sized_by_window_manager = false;  // Maximised or full screen.
    bool moved_or_resized = false;         // Since the map, otherwise than the fit asked.
};

struct FitDecision {
    enum class Fit { None, ToFrameExtents, ToToolkitFrame };
    Fit fit = Fit::None;
    bool end = false;  // After the fit, if any: no later frame is fitted.

    bool operator==(const FitDecision&) const = default;
};

// The fit is for the start: it ends as the window is mapped inside a
// window manager's frame, whatever that frame is (an empty one included),
// and as soon as the window manager or the user has placed or sized the
// window otherwise. Until then a frame other than the one fitted is fitted.
FitDecision DecideFit(const FitSituation& situation);
