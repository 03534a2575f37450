// The size of the frame that the X11 window manager puts around a window.
#pragma once

#include <QMargins>
#include <optional>

// Asks the window manager (_NET_REQUEST_FRAME_EXTENTS) for the frame it puts
// around a normal top-level window, before any is mapped. Zero margins when no
// window manager runs; nothing when the platform is not X11 or the window
// manager did not answer in time. In device pixels.
std::optional<QMargins> RequestFrameExtents();
