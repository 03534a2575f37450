// Whether the toolkit will find a display, asked before it is started: Qt
// aborts the process when none of the platforms it tries connects.
#pragma once

#include <memory>
#include <string>

struct xcb_connection_t;

struct X11Disconnect {
    void operator()(xcb_connection_t* connection) const;
};
using X11Connection = std::unique_ptr<xcb_connection_t, X11Disconnect>;

// The platform Qt will take, as the check found it.
struct CheckedDisplay {
    std::string platform;  // As Qt names it: "xcb", "wayland", "offscreen"...
    // The check's own connection when the platform is X11, for the first
    // question to the X server (the window manager's frame), which then needs
    // no connection of its own; null on any other platform.
    X11Connection x11;
};

// Tries the platforms in the order Qt 6 does, and stops at the first that
// has a display. Throws Exception, naming what was tried and what to do,
// when none has.
CheckedDisplay RequireDisplay();
