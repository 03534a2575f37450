// Where a form's window goes on the screen.
#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

// Places `window` so that its frame is `outer` (logical pixels), moved by
// the least amount that brings the whole frame inside the free area of the
// screen it is on (the screen less its panels), where it would not lie
// inside it: a button out of reach is no use to anyone. Never resized.
void PlaceTopLevel(QWidget& window, QRect outer);

// The top left corner `outer` gets inside `available` (both logical
// pixels), worked out in the device pixels `ratio` makes of them so that
// the frame lies inside to the device pixel; its own where it lies inside
// already. A frame larger than the area keeps its top left corner inside.
QPoint PlaceInside(QRect outer, QRect available, qreal ratio);
