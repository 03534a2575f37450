// The window manager as the EWMH describes it, read on the toolkit's X
// connection through xcb-ewmh: whether one runs, what it says it supports,
// and what it keeps on the program's windows.
#pragma once

#include <xcb/xcb_ewmh.h>

#include <QMargins>
#include <cstdint>
#include <memory>
#include <optional>

// A frame's sides as _NET_FRAME_EXTENTS gives them, in device pixels.
struct FrameSides {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;

    bool operator==(const FrameSides&) const = default;
    bool Empty() const { return *this == FrameSides{}; }
    QMargins Margins() const {
        return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                static_cast<int>(bottom)};
    }
};

class Ewmh {
  public:
    // The atoms, in one round trip, for the screen the toolkit shows its
    // windows on (the one DISPLAY names). Null when the connection has
    // broken: the toolkit then ends the program itself.
    static std::unique_ptr<Ewmh> Connect(xcb_connection_t* connection);
    ~Ewmh();

    Ewmh(const Ewmh&) = delete;
    Ewmh& operator=(const Ewmh&) = delete;

    xcb_ewmh_connection_t& Atoms() { return atoms_; }
    xcb_connection_t* Connection() const { return atoms_.connection; }
    int Screen() const { return screen_; }
    xcb_window_t Root() const { return atoms_.screens[screen_]->root; }

    // A running window manager names a window of its own on the root, and
    // that window names itself in turn. One that has died leaves the root's
    // marker behind, naming a window that is gone or has been reused.
    bool WindowManagerRuns();
    // That window of the running window manager's; none when none runs.
    xcb_window_t WindowManagerWindow();
    // Whether the running window manager lists `atom` in _NET_SUPPORTED.
    bool Supports(xcb_atom_t atom);
    // The window's _NET_FRAME_EXTENTS; nothing while the window manager has
    // not set it.
    std::optional<FrameSides> FrameExtents(xcb_window_t window);
    // Whether the window manager has made the window maximised or full
    // screen (_NET_WM_STATE): a size of its own, not the form's.
    bool SizedByWindowManager(xcb_window_t window);

  private:
    Ewmh(xcb_ewmh_connection_t atoms, int screen);

    std::optional<xcb_window_t> CheckWindow(xcb_window_t window);

    xcb_ewmh_connection_t atoms_;
    int screen_;
};
