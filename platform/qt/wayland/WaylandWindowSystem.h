// The window system on Wayland, where the toolkit needs more than itself.
#pragma once

#include <memory>

class WindowSystem;

// The display settled before the toolkit ends (DisplayAtTheEnd.h) and, with
// Qt before 6.5, windows that go between two of their frames
// (FrameCallbackGuard.h). Null where the toolkit has no Wayland display (it
// has broken: the toolkit ends the program).
std::unique_ptr<WindowSystem> MakeWaylandWindowSystem();
