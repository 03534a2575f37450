// Whether the X server a display name names is there: what the toolkit's
// "could not connect to display" leaves out.
#pragma once

#include <string>

struct XServerProbe {
    bool listens = false;  // Its local socket takes connections.
    int screen = 0;        // The screen the name asks for.
};

// Only local displays are probed; a remote one counts as not listening.
XServerProbe ProbeXServer(const std::string& display);
