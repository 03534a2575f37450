// What the program asks of an X11 window manager, and the one way the rest
// of the back end reaches it: the frame around a form's window, fitted at the
// start (FrameQuestion, FrameFit), and the keyboard kept on a modal box
// (ModalKeyboard). Built on xcb-ewmh (Ewmh).
#pragma once

#include <QMargins>
#include <QRect>
#include <optional>

class QWidget;

namespace X11WindowManager {

// Once the application object exists: on X11 asks the window manager for
// the frame it gives, and keeps the keyboard on modal boxes until the
// application goes. Does nothing on any other platform.
void Start();

// The frame the window manager has said it gives (device pixels), if it
// has by now; none where it has not or off X11.
std::optional<QMargins> KnownFrame();

// Sizes and places a form's window so that its frame is `outer` (logical
// pixels), by `frame`, what KnownFrame() gave as the place was chosen (none
// where it gave nothing: nothing waits for it), and fits it once the real
// frame is known. False on any other platform, where the caller places the
// window itself.
bool Place(QWidget& window, QRect outer, QMargins frame);

}  // namespace X11WindowManager
