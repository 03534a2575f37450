// The size of the frame that the X11 window manager puts around a window.
#pragma once

#include <QMargins>
#include <optional>

// Sends the question that RequestFrameExtents() needs answered, without
// waiting: asked as soon as the display is open, the window manager answers
// while the first form is being built.
void AskFrameExtentsEarly();

// Asks the window manager (_NET_REQUEST_FRAME_EXTENTS) for the frame it puts
// around a normal top-level window, before any is mapped, and waits for the
// answer (taking the early question's if there is one). Zero margins when no
// window manager runs; nothing when the platform is not X11 or the window
// manager did not answer in time. In device pixels.
std::optional<QMargins> RequestFrameExtents();
