#include "DisplayCheck.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "Exception.h"
#include "System.h"

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// What Qt 6 tries, in its order (QGuiApplicationPrivate::createPlatformIntegration
// and init_platform, the same from 6.4 to 6.8): QT_QPA_PLATFORM when it is
// not empty; otherwise the build's default, xcb, after wayland when
// WAYLAND_DISPLAY is set at all or XDG_SESSION_TYPE is "wayland", whatever
// DISPLAY says. Entries are separated by ';', and empty ones are skipped; a
// name ends where its arguments start (':') and is taken in lower case.
std::vector<std::string> PlatformsQtTries(const std::string& requested) {
    std::string list = requested;
    if (list.empty()) {
        const bool wayland_first =
            Variable("WAYLAND_DISPLAY") || Variable("XDG_SESSION_TYPE") == "wayland";
        list = wayland_first ? "wayland;xcb" : "xcb";
    }
    std::vector<std::string> platforms;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        std::string name = list.substr(start, std::min(list.find(':', start), end) - start);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (!name.empty()) {
            platforms.push_back(name);
        }
        start = end + 1;
    }
    return platforms;
}

// One platform tried: empty when it has a display, otherwise what was tried
// and why it failed.
using Failure = std::string;

std::string SocketError(int error) {
    switch (error) {
        case ENOENT:
            return "there is no socket there";
        case ECONNREFUSED:
            return "nothing listens on the socket there";
        case ENAMETOOLONG:
            return "the path is too long for a socket";
        default:
            return std::strerror(error);
    }
}

// Where libwayland's wl_display_connect(nullptr), which Qt calls, connects:
// the connection handed over in WAYLAND_SOCKET before anything else; then
// the socket WAYLAND_DISPLAY names, wayland-0 when it is unset, under
// XDG_RUNTIME_DIR unless the name is an absolute path.
Failure TryWayland() {
    if (const auto handed = Variable("WAYLAND_SOCKET")) {
        char* end = nullptr;
        const long fd = std::strtol(handed->c_str(), &end, 10);
        const bool valid = !handed->empty() && *end == '\0' && fd >= 0 && fd <= INT_MAX;
        return valid && IsSocketDescriptor(static_cast<int>(fd))
                   ? Failure()
                   : "Wayland (WAYLAND_SOCKET=" + Quoted(*handed) + " is no open socket)";
    }
    const std::string name = Variable("WAYLAND_DISPLAY").value_or("wayland-0");
    std::string path = name;
    if (name.empty() || name.front() != '/') {
        const auto runtime = Variable("XDG_RUNTIME_DIR");
        if (!runtime || runtime->empty() || runtime->front() != '/') {
            return "Wayland at " + Quoted(name) + " (XDG_RUNTIME_DIR " +
                   (runtime ? Quoted(*runtime) + " is not an absolute path" : "is not set") + ")";
        }
        path = *runtime + "/" + name;
    }
    const int error = ConnectToLocalSocket(path);
    return error == 0 ? Failure() : "Wayland at " + Quoted(path) + " (" + SocketError(error) + ")";
}

Failure TryX11() {
    const auto display = Variable("DISPLAY");
    if (!display || display->empty()) {
        return "X11 (DISPLAY is not set)";
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (error) {
        case 0:
            return {};
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "X11 at " + Quoted(*display) + " (not a display name)";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "X11 at " + Quoted(*display) + " (the X server has no such screen)";
        default:
            return "X11 at " + Quoted(*display) + " (no X server there accepted the connection)";
    }
}

std::string Joined(const std::vector<Failure>& failures) {
    std::string joined;
    for (const Failure& failure : failures) {
        joined += (joined.empty() ? "" : ", then ") + failure;
    }
    return joined;
}

}  // namespace

void RequireDisplay() {
    const std::string requested = Variable("QT_QPA_PLATFORM").value_or("");
    const std::vector<std::string> platforms = PlatformsQtTries(requested);
    std::vector<Failure> failures;
    for (const std::string& platform : platforms) {
        Failure failure;
        if (platform == "xcb") {
            failure = TryX11();
        } else if (platform.rfind("wayland", 0) == 0) {
            failure = TryWayland();
        }
        // Any other platform (offscreen, vnc...) is Qt's to judge.
        if (failure.empty()) {
            return;
        }
        failures.push_back(failure);
    }
    const std::string among =
        requested.empty() ? "" : " among QT_QPA_PLATFORM=" + Quoted(requested);
    if (failures.empty()) {
        throw Exception("QT_QPA_PLATFORM=" + Quoted(requested) +
                        " names no platform; set it to wayland or xcb, or unset it");
    }
    throw Exception("no display to connect to" + among + ": tried " + Joined(failures) +
                    "; run the program in a desktop session, or check that the display server "
                    "runs and that DISPLAY or WAYLAND_DISPLAY names it");
}
