// The window system on X11 (Qt's xcb platform): what the program asks of an
// X11 window manager and of the X server, through the toolkit's own
// connection. The frame around a form's window, fitted at the start
// (FrameQuestion, FrameFit), the keyboard kept on a modal box
// (ModalKeyboard, ReshownWindowActivation), the input taken in order
// (InputMark). Built on xcb-ewmh (Ewmh).
#pragma once

#include <memory>

class WindowSystem;

// Asks the window manager for the frame it gives as it is made. Null where
// the toolkit has no X connection (it has broken: the toolkit ends the
// program).
std::unique_ptr<WindowSystem> MakeX11WindowSystem();
