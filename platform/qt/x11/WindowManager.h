// What the program asks of an X11 window manager, and the one way the rest
// of the back end reaches it: the frame around a form's window, fitted at the
// start (FrameQuestion, FrameFit), and the keyboard kept on a modal box
// (ModalKeyboard). Built on xcb-ewmh (Ewmh).
#pragma once

#include <QMargins>
#include <QRect>
#include <functional>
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
// where it gave nothing), and fits it once the real frame is known. False
// on any other platform, where the caller places the window itself.
bool Place(QWidget& window, QRect outer, QMargins frame);

// For a window placed before the answer came: `again` places it anew, and
// is called by AwaitFrame() should the answer come before the window is
// made. The last one given for a window counts.
void PlaceAgainOnceAnswered(QWidget& window, std::function<void(QWidget&)> again);

// Before the first window is shown: where the window manager takes the
// frame question and has not answered it yet, runs the event loop until it
// answers or shows that it will not (with no time limit: it is the window
// manager's own handling of the program's requests, which the window's map
// waits for in any case), then places again the windows placed before. At
// once where the answer is in, where the question was not asked, and on
// any other platform.
void AwaitFrame();

}  // namespace X11WindowManager
