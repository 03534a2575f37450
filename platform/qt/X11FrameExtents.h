// The size of the frame that the X11 window manager puts around a window.
#pragma once

#include <QMargins>
#include <optional>

#include "DisplayCheck.h"

// Sends the question that FrameExtents() needs answered, without
// waiting: asked as soon as the display is open, the window manager answers
// while the first form is being built. Asked on `checked`, the display
// check's connection, where it left one; it is closed with the question.
void AskFrameExtentsEarly(X11Connection checked);

// The frame the window manager puts around a normal top-level window, asked
// (_NET_REQUEST_FRAME_EXTENTS) before any is mapped: the first call waits for
// the answer (the early question's if there is one), later ones know it. Zero
// margins when no window manager runs, as when one has died and left its
// marker; nothing when the platform is not X11 or the window manager did not
// answer in time. In device pixels.
std::optional<QMargins> FrameExtents();
