// Where a form's window goes on the screen.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Places `window` so that its frame is `outer` (logical pixels), moved by
// the least amount that brings the whole frame inside the free area of the
// screen it is on (the screen less its panels), where it would not lie
// inside it: a button out of reach is no use to anyone. Never resized.
void PlaceTopLevel(QWidget& window, QRect outer);

// Once the window manager may have said what frame it gives
// (WindowSystem::AwaitFrame): places again, by that frame, each window
// placed before it was known and not made since. GUI thread only.
void PlaceAgainByKnownFrame();

// A frame of `outer` logical pixels at `ratio` device pixels to the
// logical one, whose window manager adds `sides` device pixels around the
// client (it does not scale them): the client's logical size, and the size
// the frame is drawn at around it, in device pixels. The toolkit asks for
// whole logical pixels, so an odd number of device pixels of decoration at
// 2x draws the frame one device pixel larger than `outer` scaled.
struct DrawnFrame {
    QSize client;
    QSize device;
};
DrawnFrame FrameAround(QSize outer, QMargins sides, qreal ratio);

// The top left corner, in logical pixels, that a frame drawn `device`
// pixels large at `corner` gets inside `available` (logical): worked out in
// device pixels so that the frame lies inside to the device pixel; its own
// where it lies inside already. A frame larger than the area keeps its top
// left corner inside.
QPoint PlaceInside(QPoint corner, QSize device, QRect available, qreal ratio);
