// Letting a window go between its frames, where the toolkit needs that.
#pragma once

#include <functional>

class QWidget;

// Qt's Wayland client before 6.5 handles the compositor's answer to a
// window's latest frame on a thread of its own, with no lock against the GUI
// thread hiding or destroying the window: a window that goes while its
// answer is being handled has the answer freed twice (libwayland aborts the
// program) or touched after the window is gone, and a program that ends
// while the handler is still at work can have its heap corrupted.
//
// Whether `window` has to wait for that answer before it goes: on Wayland
// with such a Qt, while the window is on the screen.
bool MustAwaitFrameAnswer(const QWidget& window);

// Runs `then` once the answer to the window's latest frame has been handled,
// which is within a frame, or once the toolkit has given up waiting for it;
// for a window that MustAwaitFrameAnswer(). While a wait for the window is
// under way, another call for it does nothing. `then` is not run if the
// window is destroyed first. GUI thread only.
void AwaitFrameAnswer(QWidget& window, std::function<void()> then);
