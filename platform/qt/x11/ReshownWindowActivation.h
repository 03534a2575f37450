// A window hidden and shown again at once stays inactive to Qt Widgets, on
// X11 (Qt's xcb platform), in every Qt 6 release this program builds against
// (6.4 on Debian 12, 6.8 on Debian 13), and so always built.
//
// Hiding the active window makes Qt Widgets forget it as active at once,
// while Qt's GUI layer keeps it as its focus window until the xcb plugin has
// seen the X focus go elsewhere (after a FocusOut it waits up to 100 ms for a
// FocusIn). A window shown again within that time gets the X focus back, the
// GUI layer sees no change and tells Qt Widgets nothing, and the window is
// never made active again: neither its activation nor the focus of its focus
// widget reaches the accessibility bus, and a screen reader says nothing of
// it. The notice box is such a window when a second notice follows the first
// at once.
#pragma once

class QWidget;

namespace ReshownWindowActivation {

// From now on, `window` shown while Qt's GUI layer still has it as the focus
// window and Qt Widgets has not is made active to Qt Widgets, as the focus
// change would have made it: the window gets its activation and its focus
// widget the focus, each told to the accessibility bus. Does nothing where
// the two agree. GUI thread only.
void Watch(QWidget& window);

}  // namespace ReshownWindowActivation
