#include "DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "Exception.h"
#include "System.h"

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The connection a successful check opened, until it is taken. GUI thread only.
xcb_connection_t* checked_connection = nullptr;

bool XDisplayAnswers() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    if (xcb_connection_t* earlier = TakeCheckedX11Connection()) {
        xcb_disconnect(earlier);
    }
    checked_connection = connection;
    return true;
}

bool WaylandSocketExists() {
    std::string socket = Environment("WAYLAND_DISPLAY");
    if (socket.empty()) {
        return false;
    }
    if (socket.front() != '/') {
        socket = Environment("XDG_RUNTIME_DIR") + "/" + socket;
    }
    return IsSocket(socket);
}

// The platforms Qt will try, as it chooses them.
std::string WantedPlatforms() {
    std::string wanted = Environment("QT_QPA_PLATFORM");
    if (wanted.empty()) {
        wanted = Environment("XDG_SESSION_TYPE") == "wayland" ? "wayland;xcb" : "xcb";
    }
    return wanted;
}

}  // namespace

xcb_connection_t* TakeCheckedX11Connection() { return std::exchange(checked_connection, nullptr); }

void RequireDisplay() {
    const std::string wanted = WantedPlatforms();
    std::size_t start = 0;
    while (start <= wanted.size()) {
        const std::size_t end = std::min(wanted.find(';', start), wanted.size());
        const std::string platform = wanted.substr(start, end - start);
        if (platform.rfind("xcb", 0) == 0) {
            if (XDisplayAnswers()) {
                return;
            }
        } else if (platform.rfind("wayland", 0) == 0) {
            if (WaylandSocketExists()) {
                return;
            }
        } else {
            return;  // offscreen, vnc and the like need no display.
        }
        start = end + 1;
    }
    const std::string display = Environment("DISPLAY");
    if (display.empty()) {
        throw Exception(
            "no display to connect to: DISPLAY is not set; run the program in a desktop session");
    }
    throw Exception("cannot connect to the X display '" + display +
                    "'; check that the X server is running and that DISPLAY names it");
}
