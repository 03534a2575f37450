// Windows that go between two of their frames, on Wayland with Qt before 6.5.
//
// Qt's Wayland client before 6.5 handles the compositor's answer to a
// window's latest frame (its frame callback) on a thread of its own, with no
// lock against the GUI thread hiding or destroying the window. A window that
// goes while its answer is being handled has the callback freed twice
// (libwayland aborts the program) or touched after the window is gone, and a
// program that ends while the handler is still at work can have its heap
// corrupted. Mended in Qt by qtwayland commit eaa7c263 ("Fix frame sync
// related to unprotected multithread access", no QTBUG id; KDE bug 450003),
// in 6.5.0 and picked into 6.4.3. Built only against a Qt before 6.5, and
// used only when running with one (WaylandWindowSystem.h).
#pragma once

#include <functional>

class QWidget;

namespace FrameCallbackGuard {

// Runs `then` (which hides or closes `window`, on the screen) once the
// answer to the window's latest frame has been handled, which is within a
// frame, or once Qt has given up waiting for it. The window draws nothing
// while the wait is under way (a new frame would need an answer of its own).
// While a wait for the window is under way, another call does nothing;
// `then` is not run if the window is destroyed first. GUI thread only.
void Then(QWidget& window, std::function<void()> then);

}  // namespace FrameCallbackGuard
