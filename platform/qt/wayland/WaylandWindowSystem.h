// The window system on Wayland, where the toolkit needs more than itself.
#pragma once

#include <memory>

class WindowSystem;

// With Qt before 6.5, windows go between two of their frames
// (FrameCallbackGuard.h); with a later one there is nothing to add to Qt,
// and this gives none.
std::unique_ptr<WindowSystem> MakeWaylandWindowSystem();
