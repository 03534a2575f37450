// The first drawing of a window, done while the window manager places it.
#pragma once

class QWidget;

// Sends the requests queued for the display, so that the window manager
// starts placing `window` at once, and draws it once off the screen: to be
// called right after it has been shown. The first drawing of a window lays out its
// captions, loads its fonts and fills the style's caches, and Qt would do
// that only once the window manager has mapped the window and the display
// has asked for its content. Done while the window manager is at work, it
// leaves the real first paint little to do. Does nothing for a window that is
// already on the screen.
void PaintWhileMapping(QWidget& window);
